/*
 * Implements a value that is nil, a boolean, a number, a string or a table, told apart by its type
 * tag. A table has two independent parts, a positional array and a keyed map. Constructors turn
 * C++ values and containers into such values, indexing and Insert build tables up, and the To
 * functions convert back. Table operations and conversions check the tag first and throw
 * std::runtime_error on the wrong kind.
 */
#include "document/llon.h"

#include <sstream>
#include <stdexcept>

namespace zyq {

namespace {

const char* TypeName(Llon::Type type) {
  switch (type) {
    case Llon::kNil:
      return "nil";
    case Llon::kBoolean:
      return "boolean";
    case Llon::kNumber:
      return "number";
    case Llon::kString:
      return "string";
    case Llon::kTable:
      return "table";
  }
  return "invalid";
}

// The operation text ends in a space and the type name follows it: "Llon: trying to index nil."
void RequireTable(const Llon& value, const char* operation) {
  if (value.type != Llon::kTable) {
    throw std::runtime_error(std::string("Llon: trying to ") + operation + TypeName(value.type) +
                             ".");
  }
}

void RequireConvertibleTable(const Llon& value) {
  if (value.type != Llon::kTable) throw std::runtime_error("Conversion expected a table");
}

float ToFloat(const Llon& value) {
  if (value.type != Llon::kNumber) throw std::runtime_error("Conversion expected a number");
  return static_cast<float>(value.number);
}

}  // namespace

Llon::Llon(bool value) : boolean(value), type(kBoolean) {}

// Without this overload a string literal would pick the bool constructor, since a pointer converts
// to bool ahead of std::string. Null becomes an empty string.
Llon::Llon(const char* value) : text(value != nullptr ? value : ""), type(kString) {}

Llon::Llon(std::string value) : text(std::move(value)), type(kString) {}

Llon::Llon(Array items) : array(std::move(items)), type(kTable) {}

Llon::Llon(const FloatVector& values) : type(kTable) {
  array.reserve(values.size());
  for (float v : values) array.emplace_back(v);
}

Llon::Llon(const FloatMap& values) : type(kTable) {
  for (const auto& [key, v] : values) keyed.emplace(key, Llon(v));
}

Llon::Llon(const StringMap& values) : type(kTable) {
  for (const auto& [key, v] : values) keyed.emplace(key, Llon(v));
}

Llon::Llon(const FloatVectorMap& values) : type(kTable) {
  for (const auto& [key, v] : values) keyed.emplace(key, Llon(v));
}

std::size_t Llon::GetTableSize() const {
  RequireTable(*this, "get table size on ");
  // Keyed entries do not count: a table with nothing but keys has size 0.
  return array.size();
}

Llon& Llon::operator[](std::size_t index) {
  RequireTable(*this, "index ");
  // index + 1 below must not wrap around to zero.
  if (index >= array.max_size()) throw std::length_error("Llon: index out of range.");
  // Index 4 on a table of two elements grows it to five, filled with default values. Growing may
  // move the elements, which ends references taken earlier.
  if (index >= array.size()) array.resize(index + 1);
  return array[index];
}

Llon& Llon::operator[](const std::string& key) {
  RequireTable(*this, "index ");
  // Asking for a missing key adds it with a default value, so even a lookup can change the table.
  return keyed[key];
}

Llon& Llon::Insert(const std::string& key, Llon value) {
  RequireTable(*this, "insert in ");
  // An existing key keeps its old value, which is what the caller gets back; the new one is
  // dropped.
  return keyed.try_emplace(key, std::move(value)).first->second;
}

Llon& Llon::Insert(Llon value) {
  RequireTable(*this, "insert in ");
  return array.emplace_back(std::move(value));
}

Llon::FloatVector Llon::ToFloatVector() const {
  RequireConvertibleTable(*this);
  FloatVector result;
  result.reserve(array.size());
  for (const Llon& element : array) result.push_back(ToFloat(element));
  return result;
}

// Reads just the keyed part, as ToFloatVector reads just the array; the first element of a wrong
// type throws.
Llon::FloatMap Llon::ToFloatMap() const {
  RequireConvertibleTable(*this);
  FloatMap result;
  for (const auto& [key, element] : keyed) result.emplace(key, ToFloat(element));
  return result;
}

Llon::StringMap Llon::ToStringMap() const {
  RequireConvertibleTable(*this);
  StringMap result;
  for (const auto& [key, element] : keyed) {
    if (element.type != kString) throw std::runtime_error("Conversion expected a string");
    result.emplace(key, element.text);
  }
  return result;
}

Llon::FloatVectorMap Llon::ToFloatVectorMap() const {
  RequireConvertibleTable(*this);
  FloatVectorMap result;
  for (const auto& [key, element] : keyed) result.emplace(key, element.ToFloatVector());
  return result;
}

Llon Llon::ReadNested(const Llon& value, bool noThrow) {
  if (value.type == kTable) return value;
  if (value.type == kString) {
    std::istringstream in(value.text);
    return Deserialize(in, noThrow);
  }
  return Llon();
}

}  // namespace zyq
