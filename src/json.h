#ifndef LIBCALL_JSON_H_
#define LIBCALL_JSON_H_

// JSON values, their reader and their one-line writer.
//
// The model keeps every input exact. An integer (a number without fraction
// or exponent) keeps its decimal digits, so it is exact at any size and never
// passes through double; -0 is the integer 0. A number with a fraction or an
// exponent, and the words NaN, Infinity and -Infinity, are doubles. Strings
// are held as WTF-8: UTF-8 that may also hold a lone surrogate code point
// (U+D800..U+DFFF) as its three-byte form, which is how a lone "\ud800"
// escape survives reading and writing. Object members keep document order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

struct Member;

class Value {
 public:
  enum class Kind { kNull, kBool, kInteger, kDouble, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Null.
  Value() = default;
  // Constructors for each kind; integers from machine words are exact.
  static Value Bool(bool b);
  static Value Integer(int64_t i);
  static Value Unsigned(uint64_t u);
  // An integer from its digits: an optional '-' then decimal digits without
  // leading zeros ("0" for zero). The caller guarantees that form.
  static Value IntegerText(std::string canonical);
  static Value Double(double d);
  // A string from WTF-8 bytes (the caller guarantees that form).
  static Value String(std::string wtf8);
  static Value MakeArray(Array elements = {});
  static Value MakeObject(Object members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_integer() const { return kind_ == Kind::kInteger; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // The payloads; each is meaningful only for its own kind.
  bool bool_value() const { return bool_; }
  double double_value() const { return double_; }
  // For a string, its WTF-8 bytes; for an integer, its canonical digits.
  const std::string& text() const { return text_; }
  const Array& array() const { return array_; }
  const Object& object() const { return object_; }

  // The member called `key` of an object, or nullptr (also for non-objects).
  const Value* Find(std::string_view key) const;
  // Appends an element to an array.
  void Append(Value element);
  // Adds a member to an object; a key already present keeps its position and
  // takes the new value.
  void Set(std::string key, Value value);

  // The truth value: false for false, null, 0, 0.0, -0.0, "", [] and {};
  // true for everything else, NaN and "false" included.
  bool Truth() const;

  // Structural equality; doubles compare by bits, so NaN equals NaN.
  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double double_ = 0;
  std::string text_;
  Array array_;
  Object object_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// Arrays and objects nested deeper than this are refused by the reader.
inline constexpr int kMaxDepth = 1000;

// Reads exactly one JSON value from `text`. Throws Error naming `source`, the
// fault and its line, column and character offset on any syntax fault,
// invalid UTF-8 or nesting deeper than kMaxDepth.
Value Parse(std::string_view text, std::string_view source);

// Appends the one-line text form of `value`: ", " and ": " as separators,
// pure ASCII. Never throws for values that the reader produced.
void AppendText(const Value& value, std::string* out);

// The one-line text form of `value`, as AppendText.
std::string ToText(const Value& value);

// Appends a finite double as number text: shortest round-trip digits,
// positional for 1e-4 <= |d| < 1e16 with at least one digit after the point,
// otherwise d.ddde+XX. Non-finite values are written as NaN, Infinity and
// -Infinity.
void AppendNumberText(double d, std::string* out);

}  // namespace json

#endif  // LIBCALL_JSON_H_
