/*
 * Carries out the work on JSON values that needs a walk over digits or nested data. Truth,
 * equality and copying switch on the kind first, because the same fields mean different things for
 * different kinds: the flag is a boolean, an integer's sign or a string's plain mark. Equality and
 * copying recurse into elements and members, so their stack use grows with the nesting depth.
 */
#include "json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "arena.h"
#include "utf8.h"

namespace json {

uint64_t Value::BigLowBits() const {
  // Unsigned arithmetic wraps at each step, which keeps the result right modulo 2^64: the digits
  // 18446744073709551617 give 1.
  uint64_t bits = 0;
  for (char c : big_digits()) bits = bits * 10 + static_cast<uint64_t>(c - '0');
  return bits;
}

bool Value::OtherTruth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return flag_;
    case Kind::kInteger:
      // A big integer leaves number_.u at 0, so big_ has to be asked too.
      return big_ || number_.u != 0;
    case Kind::kDouble:
      return number_.d != 0;  // NaN != 0 holds, so NaN is true.
    case Kind::kString:
    case Kind::kArray:
    case Kind::kObject:
      return size_ != 0;
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return flag_ == other.flag_;
    case Kind::kDouble:
      // Bits tell 0.0 from -0.0. The number text plays no part, so 1.0 and 1.00 are equal.
      return std::memcmp(&number_.d, &other.number_.d, sizeof number_.d) == 0;
    case Kind::kInteger:
      if (flag_ != other.flag_ || big_ != other.big_) return false;
      return big_ ? big_digits() == other.big_digits()
                  : number_.u == other.number_.u;
    case Kind::kString:
      return text() == other.text();
    case Kind::kArray: {
      auto a = array(), b = other.array();
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    case Kind::kObject: {
      auto a = object(), b = other.object();
      // Members compare in order, so {"a":1,"b":2} differs from {"b":2,"a":1}.
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
  }
  return false;
}

Value DeepCopy(const Value& value, Arena* arena) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      // The magnitude lies in the value itself, so nothing needs the arena.
      if (!value.is_big()) return value;
      return Value::BigInteger(value.negative(),
                               arena->CopyText(value.big_digits()));
    case Value::Kind::kDouble:
      if (value.number_text().empty()) return value;
      // For a double, is_big() marks text to be written, and the copy must keep that mark.
      return value.is_big()
                 ? Value::NumberText(value.double_value(),
                                     arena->CopyText(value.number_text()))
                 : Value::DoubleFromText(value.double_value(),
                                         arena->CopyText(value.number_text()));
    case Value::Kind::kString:
      // Still plain, so that writing it needs no look for escapes.
      return value.is_plain()
                 ? Value::PlainString(arena->CopyText(value.text()))
                 : Value::String(arena->CopyText(value.text()));
    case Value::Kind::kArray: {
      std::span<const Value> elements = value.array();
      auto* copy =
          static_cast<Value*>(arena->Allocate(elements.size() * sizeof(Value)));
      for (size_t i = 0; i < elements.size(); ++i) {
        new (&copy[i]) Value(DeepCopy(elements[i], arena));
      }
      // Built afresh, the copy has an empty source() and so keeps no pointer into the original's
      // text.
      return Value::Array({copy, elements.size()});
    }
    case Value::Kind::kObject: {
      std::span<const Member> members = value.object();
      auto* copy = static_cast<Member*>(
          arena->Allocate(members.size() * sizeof(Member)));
      for (size_t i = 0; i < members.size(); ++i) {
        new (&copy[i]) Member(arena->CopyText(members[i].key),
                              DeepCopy(members[i].value, arena));
      }
      return Value::Object({copy, members.size()});
    }
    default:
      return value;
  }
}

}  // namespace json
