/*
 * Checks the text form of Llon values in both directions: the layouts and number formats the
 * writer produces, the texts the reader accepts, and the exact message for those it rejects. Fixed
 * examples come first, and a generator then builds random tables, writes them, reads them back and
 * compares the two trees recursively. Expected strings are compared byte for byte, so a change in
 * spacing, key order, digits or error wording shows up here. The locale test changes process-wide
 * state and relies on a guard object to put it back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/llon.h"

namespace {

using zyq::Llon;

// The empty Array makes this a table. A default-constructed Llon is nil instead.
Llon EmptyTable() {
  return Llon(Llon::Array{});
}

// Turns a failed read into a string, so callers can compare the whole message with EXPECT_EQ. A
// read that succeeds yields "(no error)", which then shows up as a mismatch. Exceptions other than
// std::runtime_error pass through to the test framework.
std::string ReadError(const std::string& text) {
  try {
    Llon::Deserialize(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(LlonWriter, LayoutsMatchTheDocumentedExample) {
  Llon table(Llon::Array{1, "a\"b"});
  table["name"] = "Osc";
  table["list"] = EmptyTable();
  // The reference names the entry stored inside table, so the writes to pos below change what
  // table serializes.
  Llon& pos = table["pos"] = EmptyTable();
  pos["x"] = 0.5;
  pos["y"] = 2;
  pos.oneLine = true;

  EXPECT_EQ(table.ToString(),
            "{\n"
            "  1,\n"
            "  \"a\\\"b\",\n"
            "  list = {},\n"
            "  name = \"Osc\",\n"
            "  pos = {x=0.5,y=2,},\n"
            "}");
  // The second argument forces the one-line layout on the whole tree, whatever the oneLine flags
  // say. The trailing comma stays in this layout too.
  EXPECT_EQ(table.ToString(false, true), "{1,\"a\\\"b\",list={},name=\"Osc\",pos={x=0.5,y=2,},}");

  std::ostringstream out;
  table.Serialize(out, false, true);
  EXPECT_EQ(out.str(), table.ToString(false, true));
}

TEST(LlonWriter, NestedTablesIndentAndBracketedKeysReadBack) {
  Llon table = EmptyTable();
  table["in 1"] = 3;
  table["rows"] = Llon(Llon::Array{Llon(Llon::Array{1})});
  table["rows"].oneLine = false;
  const std::string expected =
      "{\n"
      "  [\"in 1\"] = 3,\n"
      "  rows = {\n"
      "    {\n"
      "      1,\n"
      "    },\n"
      "  },\n"
      "}";
  EXPECT_EQ(table.ToString(), expected);

  // The flag affects only the layout and has no trace in the text. The value read back therefore
  // has oneLine false and prints in the multi-line form again.
  table.oneLine = true;
  const Llon back = Llon::Deserialize(table.ToString());
  EXPECT_FALSE(back.oneLine);
  EXPECT_EQ(back.ToString(), expected);
}

// Only middle has the flag, yet inner is written inline as well, while outer keeps its own
// multi-line layout. The mode passes down the tree and not up.
TEST(LlonWriter, OneLineModePassesToNestedTables) {
  Llon inner(Llon::Array{1});
  Llon middle = EmptyTable();
  middle["b"] = inner;
  middle.oneLine = true;
  Llon outer = EmptyTable();
  outer["a"] = middle;
  EXPECT_EQ(outer.ToString(), "{\n  a = {b={1,},},\n}");
}

// A positional nil has to be written, or the entries after it would move to other positions. A
// keyed nil is left out, so "a" does not appear.
TEST(LlonWriter, NilEntries) {
  Llon table(Llon::Array{Llon(), 1});
  table["a"] = Llon();
  table["b"] = 2;
  EXPECT_EQ(table.ToString(), "{\n  nil,\n  1,\n  b = 2,\n}");

  Llon onlyNils = EmptyTable();
  // Indexing alone inserts a nil entry under "x". The table is then not empty, so the multi-line
  // layout opens and closes its braces on separate lines although nothing is written between them.
  // A table without entries gives "{}".
  onlyNils["x"];
  Llon parent = EmptyTable();
  parent["t"] = onlyNils;
  EXPECT_EQ(parent.ToString(), "{\n  t = {\n  },\n}");
  EXPECT_EQ(parent.ToString(false, true), "{t={},}");
}

// Fifteen digits hide binary rounding noise at the cost of exactness: 0.1 + 0.2 is slightly above
// 0.3, is written as "0.3" and reads back as 0.3. Exponent form starts once the integer part needs
// more than 15 digits, so 123456789012345 stays plain while 1e15, with 16 digits, does not. The
// sign of negative zero is kept.
TEST(LlonWriter, NumbersUseFifteenSignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},           {0.5, "0.5"},
      {100000, "100000"}, {1.0 / 3.0, "0.333333333333333"},
      {-0.0, "-0"},       {123456789012345.0, "123456789012345"},
      {1e15, "1e+15"},    {1e20, "1e+20"},
      {1e-5, "1e-05"},    {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Llon(c.value).ToString(), c.text) << c.text;
  }
  EXPECT_EQ(Llon::Deserialize(Llon(0.1 + 0.2).ToString()).number, 0.3);
}

// A decimal comma and '.' grouping: what a German process locale would give.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The group size is the byte value 3, not the character '3'. A stream using this facet would
  // print 1234567.5 as "1.234.567,5".
  std::string do_grouping() const override { return "\3"; }
};

// Installs a global locale for one scope. std::locale::global returns the locale it replaces,
// which is kept so the destructor can restore it, even when an ASSERT leaves the test early.
class GlobalLocaleGuard {
 public:
  explicit GlobalLocaleGuard(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocaleGuard() { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST(LlonText, NumbersIgnoreTheProcessLocale) {
  // The new locale owns the facet and deletes it with the last reference, so there is no delete
  // here. The guard must come before the streams, because a stream copies the global locale when
  // it is constructed.
  const GlobalLocaleGuard guard(std::locale(std::locale::classic(), new CommaPunct));
  Llon table(Llon::Array{1234567.5, 0.25});

  std::ostringstream out;  // made after the change, so it starts with the comma locale
  table.Serialize(out, false, true);
  EXPECT_EQ(out.str(), "{1234567.5,0.25,}");
  // Serialize leaves its precision and the classic locale set on the caller's stream, and callers
  // that go on writing to that stream will see both.
  EXPECT_EQ(out.precision(), 15);
  EXPECT_TRUE(out.getloc() == std::locale::classic());
  EXPECT_EQ(table.ToString(false, true), "{1234567.5,0.25,}");

  // This stream also starts with the comma locale, in which '.' separates thousands. Reading
  // 1234.5 correctly shows that the reader does not use that locale for numbers.
  std::istringstream in("{1234.5,2}");
  const Llon back = Llon::Deserialize(in);
  ASSERT_EQ(back.GetTableSize(), 2u);
  EXPECT_EQ(back.array[0].number, 1234.5);
  EXPECT_EQ(back.array[1].number, 2.0);
}

TEST(LlonText, StringEscapesRoundTrip) {
  // The explicit length is needed because a plain C string would end at the NUL after "a". In the
  // output the NUL, newline, carriage return, double quote and backslash are escaped, while the
  // tab, single quote and high byte are copied as they are.
  const std::string bytes("a\0b\t\n\r\"\\'\xC8", 10);
  const std::string text = Llon(bytes).ToString();
  EXPECT_EQ(text, "\"a\\000b\t\\n\\r\\\"\\\\'\xC8\"");
  EXPECT_EQ(Llon::Deserialize(text).text, bytes);
}

// A bare key starts with a letter or underscore and goes on with letters, digits or underscores.
// The words nil, true and false fit that pattern but would be read as values, so they get brackets
// too. Entries are sorted by the key itself and not by its written form, which is why Z9 stands
// between two bracketed keys.
TEST(LlonText, KeysAreBareOnlyWhenTheyReadBackAsKeys) {
  Llon table = EmptyTable();
  for (const std::string key :
       {"a_1", "_x", "Z9", "9a", "a-b", "", "\xC8x", "nil", "true", "false"})
    table[key] = 1;
  const std::string text = table.ToString(false, true);
  EXPECT_EQ(
      text,
      "{[\"\"]=1,[\"9a\"]=1,Z9=1,_x=1,[\"a-b\"]=1,a_1=1,[\"false\"]=1,[\"nil\"]=1,[\"true\"]=1,"
      "[\"\xC8x\"]=1,}");
  const Llon back = Llon::Deserialize(text);
  EXPECT_EQ(back.GetTableSize(), 0u);
  EXPECT_EQ(back.ToString(false, true), text);
}

// The text format gets no spelling for NaN or infinity. NaN becomes 0 and the infinities become
// plus or minus 1e308, so the text stays readable but the original value is lost.
TEST(LlonText, NonFiniteNumbersAreWrittenAsReadableStandIns) {
  const double inf = std::numeric_limits<double>::infinity();
  Llon table(Llon::Array{std::numeric_limits<double>::quiet_NaN(), inf, -inf});
  table["x"] = std::numeric_limits<double>::quiet_NaN();
  const std::string text = table.ToString();
  EXPECT_EQ(text, "{\n  0,\n  1e+308,\n  -1e+308,\n  x = 0,\n}");
  const Llon back = Llon::Deserialize(text);
  EXPECT_EQ(back.array[1].number, 1e308);
  EXPECT_EQ(back.array[2].number, -1e308);
}

TEST(LlonWriter, UnknownTypeFailsUnlessLenient) {
  Llon bad;
  bad.type = static_cast<Llon::Type>(7);
  Llon table(Llon::Array{bad});
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception. If
  // nothing is thrown, the outer macro reports it.
  EXPECT_THROW(
      {
        try {
          table.ToString();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "LLON: trying to serialize an value with an unknown type.");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(table.ToString(true), "{\n  nil,\n}");
}

// Several results are easy to miss: the first of two equal keys wins, positional entries may
// follow keyed ones, spaces inside a value word are skipped ("tr ue" is true), and a raw newline
// in a string is accepted. A number too small for a double reads as 0, whereas one too large is an
// error.
TEST(LlonReader, AcceptsWellFormedTexts) {
  const struct {
    const char* text;
    const char* oneLine;  // the value read, written on one line
  } cases[] = {
      {"{}", "{}"},
      {" { } ", "{}"},
      {"{1,2,}", "{1,2,}"},
      {"\t{\n1\r\n}", "{1,}"},
      {"{ a = 1, a = 2 }", "{a=1,}"},
      {"{ ['k'] = 'v', [\"k2\"] = \"v2\" }", "{k=\"v\",k2=\"v2\",}"},
      {"{ nil, true, false, tr ue }", "{nil,true,false,true,}"},
      {"{1,'a',x=2,3}", "{1,\"a\",3,x=2,}"},
      {"{ _x = -2.5e3, y = { 1 } }", "{_x=-2500,y={1,},}"},
      {"{ 'raw\nline' }", "{\"raw\\nline\",}"},
      {"'it\\'s'", "\"it's\""},
      {"\"\\000\\n\\r\\\\\\\"\"", "\"\\000\\n\\r\\\\\\\"\""},
      {"nil", "nil"},
      {"true", "true"},
      {"false\n", "false"},
      {"5", "5"},
      {"-0.5", "-0.5"},
      {"1e-400", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Llon::Deserialize(c.text).ToString(false, true), c.oneLine) << c.text;
  }
}

// Positions are zero-based stream offsets, and -1 appears where the input ran out or a read
// failed. A bad separator is reported at its own offset: in "{1;2}" the ';' is character 2. A bad
// key, a missing ']' or a missing '=' is reported one past the character found: in "{ x : 1 }" the
// ':' is character 4 and the message says 5.
TEST(LlonReader, MalformedTextsGiveExactErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "failed to read character at character -1."},
      {"   ", "failed to read character at character -1."},
      {"{1;2}", "failed to read , or } at character 2."},
      {"{ tr ue = 1 }", "failed to read , or } at character 8."},
      {"{ x = foo }", "unexpected word foo at character 10."},
      {"{ x = True }", "unexpected word True at character 11."},
      {"hello", "unexpected word hello at character 5."},
      {"{ x = _y }", "unexpected error."},
      {"+1", "unexpected error."},
      {".5", "unexpected error."},
      {"{,}", "unexpected error."},
      {"{ [1] = 2 }", "failed to read table key at character 4."},
      {"{ [a] = 2 }", "failed to read table key at character 4."},
      {"{ ['a", "failed to read table key at character -1."},
      {"{ ['a' = 1 }", "failed to read closing ] for table key at character 8."},
      {"{ ['a'] 1 }", "failed to read = at character 9."},
      {"{ x : 1 }", "failed to read = at character 5."},
      {"{", "failed to read table key or value at character -1."},
      {"{1", "failed to read number at character -1."},
      {"{ x = -", "failed to read number at character -1."},
      {"--1", "failed to read number at character -1."},
      {"{ 1e999 }", "failed to read number at character -1."},
      {"{ -- comment\n }", "failed to read number at character -1."},
      {"{ x", "failed to read keyword at character -1."},
      {"{ x = nil", "failed to read keyword at character -1."},
      {"{1,", "failed to read table contents at character -1."},
      {"{1 ", "failed to read table contents at character -1."},
      {"'abc", "failed to read string at character -1."},
      {"\"a\\'b\"", "failed to read string at character -1."},
      {"'\\t'", "failed to read string at character -1."},
      {"'\\0x0'", "failed to read string at character -1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadError(c.text), std::string("Llon::Deserialize: ") + c.message) << c.text;
  }
}

// An unexpected word is quoted by its first 40 characters and "...": outside
// text of one word of megabytes gives a message of a line.
TEST(LlonReader, AnUnexpectedWordIsQuotedShort) {
  const std::string forty(40, 'w');
  // The prefix "{ x = " takes 6 characters, the word 40 and the space after it 1, which gives 47.
  // The position follows the whole word, even when the quote below is cut short.
  EXPECT_EQ(ReadError("{ x = " + forty + " }"),
            "Llon::Deserialize: unexpected word " + forty + " at character 47.");
  EXPECT_EQ(ReadError("{ x = " + forty + "z }"),
            "Llon::Deserialize: unexpected word " + forty + "... at character 48.");
  const std::string huge = "q" + std::string(16 << 20, 'w');
  EXPECT_EQ(ReadError("{ x = " + huge + " }"), "Llon::Deserialize: unexpected word q" +
                                                   std::string(39, 'w') + "... at character " +
                                                   std::to_string(huge.size() + 7) + ".");
  // Keys are words as well, and are read whole.
  EXPECT_EQ(Llon::Deserialize("{ " + huge + " = 1 }")[huge].number, 1.0);
}

// The limit itself must still be readable, and one level more must fail.
TEST(LlonReader, NestingDepthIsLimited) {
  const int limit = Llon::kMaxReadDepth;
  const Llon deepest = Llon::Deserialize(std::string(limit, '{') + std::string(limit, '}'));
  int depth = 0;
  // Each step goes into the first entry and counts one table. The break on an empty array keeps
  // the loop from reading array[0] of the innermost table.
  for (const Llon* value = &deepest; value->type == Llon::kTable; value = &value->array[0]) {
    ++depth;
    if (value->array.empty()) break;
  }
  EXPECT_EQ(depth, limit);

  // Both numbers are written out here, so this text must change together with kMaxReadDepth.
  // Position 257 is just past the first brace that goes too deep.
  const std::string tooDeep =
      "Llon::Deserialize: failed to read table nested deeper than 256 levels at character 257.";
  EXPECT_EQ(ReadError(std::string(limit + 1, '{') + std::string(limit + 1, '}')), tooDeep);
  // The same message for a million braces shows that the reader stops at the 257th instead of
  // recursing until the stack runs out.
  EXPECT_EQ(ReadError(std::string(1000000, '{')), tooDeep);
}

// The exact comparison also proves that the detailed error message is not printed in this mode.
// Capturing starts anew for each text, so output from one case cannot reach the next.
TEST(LlonReader, NoThrowModeReturnsNilWithOneDiagnosticLine) {
  for (const char* text : {"", "{1;2}", "{ x = foo }", "{"}) {
    testing::internal::CaptureStderr();
    const Llon value = Llon::Deserialize(text, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Llon::Deserialize: failed and prevented error to be thrown.\n")
        << text;
    EXPECT_EQ(value.type, Llon::kNil) << text;
  }
}

// The reader stops right after the closing brace, so one stream can hold several values in a row.
// Even the space before "rest" is left for the caller.
TEST(LlonReader, LeavesTextAfterTheValueUnread) {
  std::istringstream in("{1}{2} rest");
  EXPECT_EQ(Llon::Deserialize(in).ToString(false, true), "{1,}");
  EXPECT_EQ(Llon::Deserialize(in).ToString(false, true), "{2,}");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " rest");
}

// Random round trips: every value the writer produces reads back unchanged,
// apart from the oneLine flags and keyed nil entries, which are not written.
class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : random_(seed) {}

  // Makes up to five positional and up to five keyed entries. Random keys can repeat, in which
  // case the later value replaces the earlier one, so the table may end up with fewer keys than
  // keyCount.
  Llon Table(int depth) {
    Llon table(Llon::Array{});
    table.oneLine = Pick(4) == 0;
    const int count = Pick(6);
    for (int i = 0; i < count; ++i) table.Insert(Value(depth, true));
    const int keyCount = Pick(6);
    for (int i = 0; i < keyCount; ++i) table[Bytes()] = Value(depth, Pick(8) == 0);
    return table;
  }

 private:
  // Gives 0 to n - 1, as both bounds of the distribution are inclusive; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Tables are only possible below depth 4, because from there on the range no longer reaches the
  // default case. This ends the mutual recursion with Table. When nil is not allowed, case 0
  // yields a boolean instead.
  Llon Value(int depth, bool allowNil) {
    switch (Pick(depth < 4 ? 5 : 4)) {
      case 0:
        return allowNil ? Llon() : Llon(Pick(2) == 1);
      case 1:
        return Llon(Pick(2) == 1);
      case 2:
        return Llon(Number());
      case 3:
        return Llon(Bytes());
      default:
        return Table(depth + 1);
    }
  }

  // A number that its 15-digit text represents exactly.
  double Number() {
    // The 7 in the next line must match the number of entries here.
    const double specials[] = {0.0, -0.0, 1e15, -1e300, 1e-300, 123456789012345.0, 0.1};
    if (Pick(4) == 0) return specials[Pick(7)];
    // The exponent runs from -20 to 20. The two draws may be evaluated in either order, so the
    // same seed can give other values with another compiler.
    const double raw =
        std::uniform_real_distribution<double>(-1e6, 1e6)(random_) * std::pow(10.0, Pick(41) - 20);
    char buffer[32];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, raw, std::chars_format::general, 15);
    // Parsing the 15-digit text gives a double that prints as the same 15 digits again. That is
    // what lets the round trip be compared with == and without a tolerance.
    double value = 0.0;
    std::from_chars(buffer, written.ptr, value);
    return value;
  }

  // One call in ten returns a reserved word, to exercise the bracketing of such keys. The rest are
  // 0 to 6 random characters, so empty keys occur as well.
  std::string Bytes() {
    static const char* const words[] = {"nil", "true", "false"};
    if (Pick(10) == 0) return words[Pick(3)];
    static const char alphabet[] = "abzAZ09_- \"'\\\0\n\r\t\xC8\xFF[]={},.";
    std::string bytes;
    const int length = Pick(7);
    // Using sizeof keeps the NUL in the middle of the alphabet as a candidate, and the - 1 drops
    // only the terminating one.
    for (int i = 0; i < length; ++i) bytes += alphabet[Pick(static_cast<int>(sizeof alphabet) - 1)];
    return bytes;
  }

  std::mt19937 random_;
};

// Walks both trees together and extends path on the way, so a failure names its place, such as
// root.a[2]. ASSERT only leaves the current call; the callers go on with their remaining entries.
void ExpectSameValue(const Llon& expected, const Llon& actual, const std::string& path) {
  ASSERT_EQ(expected.type, actual.type) << path;
  switch (expected.type) {
    case Llon::kBoolean:
      EXPECT_EQ(expected.boolean, actual.boolean) << path;
      break;
    case Llon::kNumber:
      EXPECT_EQ(expected.number, actual.number) << path;
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(expected.number), std::signbit(actual.number)) << path;
      break;
    case Llon::kString:
      EXPECT_EQ(expected.text, actual.text) << path;
      break;
    case Llon::kTable: {
      // The text does not carry the flag, so a table that was read has it false whatever the
      // expected table says.
      EXPECT_FALSE(actual.oneLine) << path;
      ASSERT_EQ(expected.array.size(), actual.array.size()) << path;
      for (std::size_t i = 0; i < expected.array.size(); ++i) {
        ExpectSameValue(expected.array[i], actual.array[i], path + "[" + std::to_string(i) + "]");
      }
      std::size_t written = 0;
      for (const auto& [key, value] : expected.keyed) {
        // Keyed nils are never written and must not be looked up. Counting the others lets the
        // size check below catch extra keys in the value read.
        if (value.type == Llon::kNil) continue;
        ++written;
        const auto found = actual.keyed.find(key);
        ASSERT_NE(found, actual.keyed.end()) << path << " key " << key;
        ExpectSameValue(value, found->second, path + "." + key);
      }
      EXPECT_EQ(written, actual.keyed.size()) << path;
      break;
    }
    default:
      break;
  }
}

TEST(LlonText, RandomTablesRoundTrip) {
  RandomValues values(20240611u);
  for (int i = 0; i < 300; ++i) {
    const Llon table = values.Table(0);
    const bool oneLineMode = i % 2 == 1;
    const std::string text = table.ToString(false, oneLineMode);
    const Llon back = Llon::Deserialize(text);
    ExpectSameValue(table, back, "root");
    // Only this mode allows the texts to be compared. In the other one the lost oneLine flags can
    // change the layout of the second text.
    if (oneLineMode) {
      EXPECT_EQ(back.ToString(false, true), text);
    }
    // Stops at the first failing table and adds its text, so the log is not flooded by later
    // iterations.
    if (HasFailure()) {
      ADD_FAILURE() << "text: " << text;
      break;
    }
  }
}

}  // namespace
