// zyq::Llon: the dynamically typed value behind patches, panel definitions and
// undo snapshots, and its text form (a subset of Lua table-constructor syntax).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyq {

class Llon {
 public:
  enum Type : std::int32_t { kNil = 0, kBoolean = 1, kNumber = 2, kString = 3, kTable = 4 };

  using Array = std::vector<Llon>;
  // Ordered by unsigned byte-wise key comparison ("B" < "a" < "a1").
  using KeyedMap = std::map<std::string, Llon>;
  using FloatVector = std::vector<float>;
  using FloatMap = std::unordered_map<std::string, float>;
  using StringMap = std::unordered_map<std::string, std::string>;
  using FloatVectorMap = std::unordered_map<std::string, FloatVector>;

  // Tables that arrive from text are limited to this many nesting levels.
  static constexpr int kMaxReadDepth = 256;

  Llon() = default;
  Llon(bool value);
  template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) Llon(T value)
      : number(static_cast<double>(value)), type(kNumber) {}
  Llon(const char* value);
  Llon(std::string value);
  // Tables. An empty table: Llon(Llon::Array{}).
  explicit Llon(Array items);
  explicit Llon(const FloatVector& values);
  explicit Llon(const FloatMap& values);
  explicit Llon(const StringMap& values);
  explicit Llon(const FloatVectorMap& values);

  // Table access; each throws std::runtime_error when the value is no table
  // and leaves the value unchanged then.
  std::size_t GetTableSize() const;                  // array part only
  Llon& operator[](std::size_t index);               // grows the array part with nils
  Llon& operator[](const std::string& key);          // inserts nil under an absent key
  Llon& Insert(const std::string& key, Llon value);  // keeps an existing entry
  Llon& Insert(Llon value);                          // appends to the array part

  // Conversions to native containers; throw std::runtime_error on a wrong type.
  FloatVector ToFloatVector() const;        // array part
  FloatMap ToFloatMap() const;              // keyed part
  StringMap ToStringMap() const;            // keyed part
  FloatVectorMap ToFloatVectorMap() const;  // keyed part

  // Reads one value from the stream's current position and leaves what follows
  // unread. Malformed text throws std::runtime_error; with noThrow the error is
  // reported by one line on stderr and nil is returned.
  static Llon Deserialize(std::istream& in, bool noThrow = false);
  static Llon Deserialize(std::string_view text, bool noThrow = false);

  // Writes the value's text: multi-line with two-space indentation, or on one
  // line when oneLineMode is set. Numbers use 15 significant digits in the "C"
  // locale. With lenient, a value of unknown type is written as nil instead of
  // throwing.
  void Serialize(std::ostream& out, bool lenient = false, bool oneLineMode = false) const;
  std::string ToString(bool lenient = false, bool oneLineMode = false) const;

  // A table is copied; a string is read as Llon text; anything else yields nil.
  static Llon ReadNested(const Llon& value, bool noThrow);

  Array array;
  KeyedMap keyed;
  std::string text;
  bool boolean = false;
  double number = 0.0;
  bool oneLine = false;  // write this table on one line
  Type type = kNil;
};

// A whole patch shared between the document, the engine and undo commands.
// Never changed once made; value and reference count share one allocation.
using LlonSnapshot = std::shared_ptr<const Llon>;

inline LlonSnapshot MakeSnapshot(Llon value) {
  return std::make_shared<const Llon>(std::move(value));
}

}  // namespace zyq
