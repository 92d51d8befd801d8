/*
 * Checks Llon as an in-memory value: construction, indexing and insertion, conversion to native
 * containers, copying, and reading a nested value. Many tests look directly at the public fields,
 * so they fix how a value is stored as well as what its methods return. Error cases go through one
 * helper that compares the complete message. Indexing and insertion need a table, so tests that
 * fill one start from an empty table and not from a default-constructed value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/llon.h"

namespace {

using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;
using zyq::Llon;

// Indexing or inserting into a nil value throws, so tests that build up a table need this as a
// start.
Llon EmptyTable() {
  return Llon(Llon::Array{});
}

// Keeps the iteration order of the keyed part, which lets ElementsAre check the order as well as
// the content.
std::vector<std::string> Keys(const Llon& table) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : table.keyed) keys.push_back(key);
  return keys;
}

// Expects `operation` to throw std::runtime_error with exactly `message`.
void ExpectRuntimeError(const std::function<void()>& operation, const std::string& message) {
  try {
    operation();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::runtime_error& e) {
    // Since message is a std::string, this compares characters and not pointers.
    EXPECT_EQ(e.what(), message);
  }
}

// Each constructor must fill its own payload and leave the others at their defaults. The number
// inputs have exact double values, so plain equality works.
TEST(LlonValue, ScalarConstructorsSetTypeAndPayloadOnly) {
  const Llon nil;
  EXPECT_EQ(nil.type, Llon::kNil);
  EXPECT_FALSE(nil.boolean);
  EXPECT_EQ(nil.number, 0.0);
  EXPECT_TRUE(nil.text.empty());
  EXPECT_FALSE(nil.oneLine);

  EXPECT_EQ(Llon(true).type, Llon::kBoolean);
  EXPECT_TRUE(Llon(true).boolean);

  EXPECT_EQ(Llon(7).type, Llon::kNumber);
  EXPECT_EQ(Llon(7).number, 7.0);
  EXPECT_EQ(Llon(0.25f).number, 0.25);
  EXPECT_EQ(Llon(-3.5).number, -3.5);
  // This value does not fit a signed 32-bit integer, so a detour through int would change it.
  EXPECT_EQ(Llon(4000000000u).number, 4e9);

  // A string literal converts to bool more readily than to std::string under the overload rules.
  // This check makes sure it still becomes a string.
  const Llon fromText("Osc");
  EXPECT_EQ(fromText.type, Llon::kString);
  EXPECT_EQ(fromText.text, "Osc");
  EXPECT_EQ(fromText.number, 0.0);
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(Llon(withNul).text, withNul);

  const Llon table(Llon::Array{1, "x"});
  EXPECT_EQ(table.type, Llon::kTable);
  ASSERT_EQ(table.array.size(), 2u);
  EXPECT_EQ(table.array[1].text, "x");
  EXPECT_TRUE(table.keyed.empty());
}

TEST(LlonValue, ContainerConstructorsBuildTables) {
  const Llon floats(Llon::FloatVector{0.5f, -1.0f});
  ASSERT_EQ(floats.type, Llon::kTable);
  ASSERT_EQ(floats.array.size(), 2u);
  EXPECT_EQ(floats.array[0].number, 0.5);
  EXPECT_EQ(floats.array[1].number, -1.0);

  const Llon floatMap(Llon::FloatMap{{"b", 2.0f}, {"a", 1.0f}});
  EXPECT_TRUE(floatMap.array.empty());
  // The keys were given as b, a and come back sorted. The assertion also protects the at() call
  // below, which throws on a missing key.
  ASSERT_THAT(Keys(floatMap), ElementsAre("a", "b"));
  EXPECT_EQ(floatMap.keyed.at("b").number, 2.0);

  const Llon stringMap(Llon::StringMap{{"k", "v"}});
  EXPECT_EQ(stringMap.keyed.at("k").type, Llon::kString);
  EXPECT_EQ(stringMap.keyed.at("k").text, "v");

  const Llon vectorMap(Llon::FloatVectorMap{{"freq", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}}});
  const Llon& row = vectorMap.keyed.at("freq");
  EXPECT_EQ(row.type, Llon::kTable);
  EXPECT_EQ(row.array.size(), 5u);
}

// 0xC8 is negative where char is signed and would then sort first. Compared as an unsigned byte it
// comes last. A key that is a prefix of another, like "a" of "a1", comes before it.
TEST(LlonValue, KeysAreOrderedByUnsignedBytes) {
  Llon table = EmptyTable();
  for (const char* key : {"a1", "\xC8", "a", "B", "9", "_"}) table[key] = 1;
  EXPECT_THAT(Keys(table), ElementsAre("9", "B", "_", "a", "a1", "\xC8"));
}

TEST(LlonValue, AccessOnNonTablesFailsWithTypeNameAndChangesNothing) {
  Llon invalid;
  // A type outside the enumeration must still give a readable name in the message, here "invalid".
  invalid.type = static_cast<Llon::Type>(7);
  struct Case {
    Llon value;
    std::string typeName;
  };
  const std::vector<Case> cases = {{Llon(), "nil"},
                                   {Llon(false), "boolean"},
                                   {Llon(3), "number"},
                                   {Llon("s"), "string"},
                                   {invalid, "invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    // The operations need a non-const value, and c.value stays untouched for the comparison at the
    // end.
    Llon value = c.value;
    ExpectRuntimeError([&] { value.GetTableSize(); },
                       "Llon: trying to get table size on " + c.typeName + ".");
    // std::size_t selects the positional index, and the string literal in the next check selects
    // the keyed one.
    ExpectRuntimeError([&] { value[std::size_t{0}]; }, "Llon: trying to index " + c.typeName + ".");
    ExpectRuntimeError([&] { value["k"]; }, "Llon: trying to index " + c.typeName + ".");
    ExpectRuntimeError([&] { value.Insert("k", 1); },
                       "Llon: trying to insert in " + c.typeName + ".");
    ExpectRuntimeError([&] { value.Insert(1); }, "Llon: trying to insert in " + c.typeName + ".");
    // A failed access must not turn the value into a table or disturb its payload.
    EXPECT_EQ(value.type, c.value.type);
    EXPECT_TRUE(value.array.empty());
    EXPECT_TRUE(value.keyed.empty());
    EXPECT_EQ(value.text, c.value.text);
    EXPECT_EQ(value.number, c.value.number);
  }
}

// Two keyed entries leave the size at 0, so it cannot be used to tell whether a table is empty.
TEST(LlonValue, TableSizeCountsOnlyThePositionalPart) {
  Llon table = EmptyTable();
  table["a"] = 1;
  table["b"] = 2;
  EXPECT_EQ(table.GetTableSize(), 0u);
  table.Insert(3);
  EXPECT_EQ(table.GetTableSize(), 1u);
}

// Assigning to index 5 of an empty table creates six entries, the first five of them nil. An index
// inside the current size, like 2 of 4, adds nothing.
TEST(LlonValue, PositionalIndexGrowsWithNilsOnlyPastTheEnd) {
  Llon table = EmptyTable();
  table[5] = "sixth";
  ASSERT_EQ(table.GetTableSize(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(table.array[i].type, Llon::kNil);
  EXPECT_EQ(table.array[5].text, "sixth");

  Llon four(Llon::Array{1, 2, 3, 4});
  EXPECT_EQ(four[2].number, 3.0);
  EXPECT_EQ(four.GetTableSize(), 4u);
}

TEST(LlonValue, KeyedIndexInsertsNilAndInsertKeepsExistingEntries) {
  Llon table = EmptyTable();
  // Looking up a missing key changes the table: it leaves a nil entry behind.
  EXPECT_EQ(table["missing"].type, Llon::kNil);
  EXPECT_THAT(Keys(table), ElementsAre("missing"));

  Llon& first = table.Insert("k", "old");
  // Insert does not overwrite. With an existing key the new value is dropped and the reference to
  // the old entry is returned; replacing it takes an assignment through the index operator.
  Llon& again = table.Insert("k", "new");
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(table["k"].text, "old");

  table.Insert(1);
  // Without a key, Insert appends and returns a reference to the new last entry.
  Llon& last = table.Insert(2);
  EXPECT_EQ(&last, &table.array.back());
  EXPECT_EQ(last.number, 2.0);
}

// Each conversion reads one part of the table and ignores the other, even if the ignored part
// holds a type it could not convert.
TEST(LlonValue, ConversionsToNativeContainers) {
  Llon numbers(Llon::Array{1, 0.1});
  numbers["ignored"] = "keyed part is not read";
  // The stored double 0.1 is narrowed to float, which gives exactly 0.1f, so no tolerance is
  // needed.
  EXPECT_THAT(numbers.ToFloatVector(), ElementsAre(1.0f, 0.1f));
  EXPECT_TRUE(EmptyTable().ToFloatVector().empty());

  Llon keyed(Llon::Array{"array part is not read"});
  keyed["a"] = 0.5;
  keyed["b"] = -2;
  EXPECT_THAT(keyed.ToFloatMap(), UnorderedElementsAre(Pair("a", 0.5f), Pair("b", -2.0f)));

  Llon strings = EmptyTable();
  strings["name"] = "Osc";
  EXPECT_THAT(strings.ToStringMap(), UnorderedElementsAre(Pair("name", "Osc")));

  Llon rows = EmptyTable();
  rows["freq"] = Llon(Llon::Array{1, 2});
  EXPECT_THAT(rows.ToFloatVectorMap(), UnorderedElementsAre(Pair("freq", ElementsAre(1.0f, 2.0f))));
}

TEST(LlonValue, ConversionErrors) {
  // The first entry converts and the second does not, so a single wrong entry makes the whole
  // conversion throw.
  Llon mixed(Llon::Array{1, "a"});
  Llon stringKeyed = EmptyTable();
  stringKeyed["a"] = "x";
  Llon numberKeyed = EmptyTable();
  numberKeyed["a"] = 1;
  Llon rowsWithString = EmptyTable();
  rowsWithString["a"] = "x";

  ExpectRuntimeError([&] { mixed.ToFloatVector(); }, "Conversion expected a number");
  ExpectRuntimeError([] { Llon(3).ToFloatVector(); }, "Conversion expected a table");
  ExpectRuntimeError([&] { stringKeyed.ToFloatMap(); }, "Conversion expected a number");
  ExpectRuntimeError([] { Llon("t").ToFloatMap(); }, "Conversion expected a table");
  ExpectRuntimeError([&] { numberKeyed.ToStringMap(); }, "Conversion expected a string");
  ExpectRuntimeError([] { Llon().ToStringMap(); }, "Conversion expected a table");
  // The outer value is a table here. The error comes from the row, which has to be a table of its
  // own.
  ExpectRuntimeError([&] { rowsWithString.ToFloatVectorMap(); }, "Conversion expected a table");
  ExpectRuntimeError([] { Llon(true).ToFloatVectorMap(); }, "Conversion expected a table");
}

// Copy construction, assignment and moving are checked separately, since each could lose the
// oneLine flag independently.
TEST(LlonValue, CopiesAreDeepAndCarryOneLine) {
  Llon original(Llon::Array{Llon(Llon::Array{1})});
  original.oneLine = true;
  original.array[0].oneLine = true;

  Llon copy = original;
  // The write goes two levels down, so a copy that shared its nested tables would change original
  // as well.
  copy.array[0][0] = 99;
  EXPECT_TRUE(copy.oneLine);
  EXPECT_TRUE(copy.array[0].oneLine);
  EXPECT_EQ(original.array[0].array[0].number, 1.0);

  Llon assigned;
  assigned = original;
  EXPECT_TRUE(assigned.oneLine);

  // copy is not read after this line, because its contents have been moved away.
  Llon moved = std::move(copy);
  EXPECT_TRUE(moved.oneLine);
  EXPECT_EQ(moved.array[0].array[0].number, 99.0);
}

// A table is returned as a copy, a string is parsed as text, and the boolean and number tried here
// give nil without an exception, even with the second argument false. That argument only matters
// when parsing fails: false lets the error through, true prints one line to stderr and returns
// nil.
TEST(LlonValue, ReadNested) {
  Llon table(Llon::Array{1, "Quorvane RK-3", "1.0.0"});
  const Llon copied = Llon::ReadNested(table, false);
  EXPECT_EQ(copied.ToString(), table.ToString());

  const Llon parsed = Llon::ReadNested(Llon(table.ToString()), false);
  EXPECT_EQ(parsed.ToString(), table.ToString());

  EXPECT_EQ(Llon::ReadNested(Llon(true), false).type, Llon::kNil);
  EXPECT_EQ(Llon::ReadNested(Llon(5), true).type, Llon::kNil);

  ExpectRuntimeError([] { Llon::ReadNested(Llon("{1;2}"), false); },
                     "Llon::Deserialize: failed to read , or } at character 2.");

  testing::internal::CaptureStderr();
  const Llon failed = Llon::ReadNested(Llon("{1;2}"), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Llon::Deserialize: failed and prevented error to be thrown.\n");
  EXPECT_EQ(failed.type, Llon::kNil);
}

}  // namespace
