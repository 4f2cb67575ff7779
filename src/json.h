#ifndef LIBCALL_JSON_H_
#define LIBCALL_JSON_H_

// JSON values (their one-line writer is json_writer.h).
//
// The model keeps every input exact. An integer (a number without fraction
// or exponent) is exact at any size and never passes through double: it is
// held as a sign and a 64-bit magnitude, or, past 2^64, as its decimal
// digits. -0 is the integer 0. A number with a fraction or an exponent, and
// the words NaN, Infinity and -Infinity, are doubles. Strings are WTF-8:
// UTF-8 that may also hold a lone surrogate code point (U+D800..U+DFFF) in
// its three-byte form, which is how a lone "\ud800" escape survives reading
// and writing. Object members keep document order.
//
// A Value is a small, trivially copyable view: its text, elements and
// members live elsewhere (in the text it was read from, in an Arena, or in
// storage of the caller's), which must outlive it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Arena;

namespace json {

struct Member;

class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kInteger,
    kDouble,
    kString,
    kArray,
    kObject
  };

  // Null.
  constexpr Value() = default;
  static Value Bool(bool b);
  static Value Integer(int64_t i);
  static Value Unsigned(uint64_t u);
  // A sign and a magnitude; zero is never negative.
  static Value Integer(bool negative, uint64_t magnitude);
  // An integer beyond 64 bits, from its decimal digits (no sign, no leading
  // zero); `digits` must outlive the value.
  static Value BigInteger(bool negative, std::string_view digits);
  static Value Double(double d);
  // A double read from `text`, its number text as the document gave it
  // (which must outlive the value), so that a wider type can read it too.
  static Value DoubleFromText(double d, std::string_view text);
  // A number written as `text` (JSON number text, or NaN, Infinity,
  // -Infinity), `approximate` its double for comparisons and truth; `text`
  // must outlive the value. For a value of a type wider than double.
  static Value NumberText(double approximate, std::string_view text);
  // A string of WTF-8 bytes, which must outlive the value.
  static Value String(std::string_view wtf8);
  // A string known to hold printable ASCII alone (no quote, backslash or
  // control character), as the reader finds most.
  static Value PlainString(std::string_view ascii);
  static Value Array(std::span<const Value> elements);
  static Value Object(std::span<const Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // The payloads; each is meaningful only for its own kind.
  bool bool_value() const { return flag_; }
  double double_value() const { return number_.d; }
  // Integers: the sign, and either the magnitude (when it fits 64 bits) or
  // the decimal digits of the magnitude.
  bool negative() const { return flag_; }
  bool is_big() const { return big_; }
  uint64_t magnitude() const { return number_.u; }
  std::string_view big_digits() const { return {chars(), size_}; }
  // A string's WTF-8 bytes.
  std::string_view text() const { return {chars(), size_}; }
  // A double's number text: as read (DoubleFromText) or to be written
  // (NumberText, which is_big() tells); empty for other doubles.
  std::string_view number_text() const { return {chars(), size_}; }
  // Whether a string was made as PlainString.
  bool is_plain() const { return kind_ == Kind::kString && flag_; }
  // An array's elements and an object's members; empty for other kinds.
  std::span<const Value> array() const {
    if (kind_ != Kind::kArray) return {};
    return {static_cast<const Value*>(data_), size_};
  }
  std::span<const Member> object() const;

  // An array's or an object's own text, as it stood in the text it was
  // read from (the reader tells it); empty for other values. Two values
  // read from the same text are equal.
  std::string_view source() const {
    return {static_cast<const char*>(number_.p), source_size_};
  }
  // Tells the text of an array or an object; one longer than 4 GiB is not
  // told.
  void set_source(std::string_view text) {
    if (text.size() > UINT32_MAX) return;
    number_.p = text.data();
    source_size_ = static_cast<uint32_t>(text.size());
  }

  // The integer modulo 2^64, in two's complement.
  uint64_t LowBits() const {
    uint64_t bits = big_ ? BigLowBits() : number_.u;
    return flag_ ? 0 - bits : bits;
  }

  // The member called `key` of an object, or nullptr (also for non-objects).
  // Inline, so that a literal key compiles to a few comparisons.
  inline const Value* Find(std::string_view key) const;

  // The truth value: false for false, null, 0, 0.0, -0.0, "", [] and {};
  // true for everything else, NaN and "false" included. A boolean, the
  // usual case, is told inline.
  bool Truth() const { return kind_ == Kind::kBool ? flag_ : OtherTruth(); }

  // Structural equality; doubles compare by bits, so NaN equals NaN.
  bool operator==(const Value& other) const;

 private:
  static Value WithData(Kind kind, const void* data, size_t size);
  bool OtherTruth() const;      // Truth of a value that is no boolean.
  uint64_t BigLowBits() const;  // A big integer's magnitude modulo 2^64.
  const char* chars() const { return static_cast<const char*>(data_); }

  Kind kind_ = Kind::kNull;
  bool flag_ = false;         // The boolean, or an integer's sign.
  bool big_ = false;          // An integer held as digits.
  uint32_t source_size_ = 0;  // An array's or object's text, with number_.p.
  union {
    double d;
    uint64_t u;
    const void* p;
  } number_ = {0};
  const void* data_ = nullptr;  // Bytes, elements or members.
  size_t size_ = 0;
};

struct Member {
  Member() = default;
  Member(std::string_view k, const Value& v) : key(k), value(v) {}
  std::string_view key;
  Value value;
  bool operator==(const Member& other) const = default;
};

inline Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.flag_ = b;
  return v;
}

inline Value Value::Unsigned(uint64_t u) {
  Value v;
  v.kind_ = Kind::kInteger;
  v.number_.u = u;
  return v;
}

inline Value Value::Integer(bool negative, uint64_t magnitude) {
  Value v = Unsigned(magnitude);
  v.flag_ = negative && magnitude != 0;
  return v;
}

inline Value Value::Integer(int64_t i) {
  uint64_t bits = static_cast<uint64_t>(i);
  return Integer(i < 0, i < 0 ? 0 - bits : bits);
}

inline Value Value::BigInteger(bool negative, std::string_view digits) {
  Value v = WithData(Kind::kInteger, digits.data(), digits.size());
  v.flag_ = negative;
  v.big_ = true;
  return v;
}

inline Value Value::Double(double d) {
  Value v;
  v.kind_ = Kind::kDouble;
  v.number_.d = d;
  return v;
}

inline Value Value::DoubleFromText(double d, std::string_view text) {
  Value v = WithData(Kind::kDouble, text.data(), text.size());
  v.number_.d = d;
  return v;
}

inline Value Value::NumberText(double approximate, std::string_view text) {
  Value v = DoubleFromText(approximate, text);
  v.big_ = true;
  return v;
}

inline Value Value::WithData(Kind kind, const void* data, size_t size) {
  Value v;
  v.kind_ = kind;
  v.data_ = data;
  v.size_ = size;
  return v;
}

inline Value Value::String(std::string_view wtf8) {
  return WithData(Kind::kString, wtf8.data(), wtf8.size());
}

inline Value Value::PlainString(std::string_view ascii) {
  Value v = String(ascii);
  v.flag_ = true;
  return v;
}

inline Value Value::Array(std::span<const Value> elements) {
  return WithData(Kind::kArray, elements.data(), elements.size());
}

inline Value Value::Object(std::span<const Member> members) {
  return WithData(Kind::kObject, members.data(), members.size());
}

inline std::span<const Member> Value::object() const {
  if (kind_ != Kind::kObject) return {};
  return {static_cast<const Member*>(data_), size_};
}

inline const Value* Value::Find(std::string_view key) const {
  for (const Member& m : object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// A copy of `value` whose strings, elements and members live in `arena`.
// Throws std::bad_alloc only.
Value DeepCopy(const Value& value, Arena* arena);

}  // namespace json

#endif  // LIBCALL_JSON_H_
