/*
 * Converts JSON values to the bytes of C's narrow types and back. On the way in, ConvertNarrowIn
 * chooses by the target type: truth for bool, rounding or exact text for floating types, and
 * narrowed bits for integers. On the way out, ReadNarrow gives floating values as exact texts when
 * asked and leaves the rest to ReadBack. A value that cannot be converted ends in an Error built
 * from its place.
 */
#include "types.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "decimal.h"
#include "error.h"
#include "float_text.h"
#include "json_writer.h"

namespace {

template <typename T>
void Store(T v, CValue* out) {
  static_assert(sizeof(T) <= sizeof(out->bytes));
  std::memcpy(out->bytes, &v, sizeof v);
}

template <typename T>
T Load(const void* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// A double from an integer, a double or a boolean; integers are rounded to
// nearest, and one beyond the double range fails.
double ToDouble(const json::Value& value, std::string_view type,
                const Place& where) {
  switch (value.kind()) {
    case json::Value::Kind::kBool:
      return value.bool_value() ? 1.0 : 0.0;
    case json::Value::Kind::kDouble:
      return value.double_value();
    case json::Value::Kind::kInteger: {
      // Both conversions round to nearest.
      double d = static_cast<double>(value.magnitude());
      // A big integer is read from its digits, and the sign is put on at the end for both paths.
      // 10 to the power 400 parses as infinity and is refused, while 9007199254740993 passes and
      // rounds to 9007199254740992.
      if (value.is_big()) {
        d = decimal::ParseDouble(value.big_digits());
        if (std::isinf(d)) {
          FailConversion(value, type, "the integer is too large for a double",
                         where);
        }
      }
      return value.negative() ? -d : d;
    }
    default:
      FailConversion(value, type, "a number is required", where);
  }
}

// Narrows with round-to-nearest-even; magnitudes past the largest float
// (by half an ulp or more) become infinities, as IEEE does.
float ToFloat(double d) {
  // The largest float has an odd last bit, so a tie at exactly this bound rounds to even, upward
  // to infinity; hence the comparison includes it. Infinities and NaN skip the test and go through
  // the cast.
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp.
  if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
    return d < 0 ? -std::numeric_limits<float>::infinity()
                 : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// The float nearest to a number, an integer or a boolean, rounded once:
// a number from its own text where it has one, an integer as C casts it;
// one beyond the double range fails, as ToDouble's does.
float ToFloatOnce(const json::Value& value, const Place& where) {
  // Going through a double would round twice. 1 + 2^-24 + 2^-60 becomes the double 1 + 2^-24, a
  // tie that then falls to 1, while the nearest float is 1 + 2^-23.
  switch (value.kind()) {
    case json::Value::Kind::kDouble:
      if (!value.number_text().empty() && !value.is_big()) {
        return decimal::ParseFloat(value.number_text());
      }
      return ToFloat(value.double_value());
    case json::Value::Kind::kInteger: {
      if (value.is_big()) {
        // Called for its exception alone. 10 to the power 39 passes, being within a double's range
        // though past the largest float, and is left to ParseFloat.
        ToDouble(value, "float", where);  // Refused past the double range.
        float f = decimal::ParseFloat(value.big_digits());
        return value.negative() ? -f : f;
      }
      float f = static_cast<float>(value.magnitude());
      return value.negative() ? -f : f;
    }
    default:
      return ToFloat(ToDouble(value, "float", where));
  }
}

}  // namespace

// A finite double too large for a float is stored as an infinity, not refused: 1e39 ends so.
void ConvertDouble(double d, const TypeEntry& type, void* out) {
  assert((type.type == CType::kFloat || type.type == CType::kDouble) &&
         "not a floating type");
  if (type.type == CType::kFloat) {
    float narrow = ToFloat(d);
    std::memcpy(out, &narrow, sizeof narrow);
  } else {
    std::memcpy(out, &d, sizeof d);
  }
}

void ConvertNarrowIn(const json::Value& value, const TypeEntry& type,
                     CValue* out, const Place& where) {
  using Kind = json::Value::Kind;
  switch (type.type) {
    case CType::kVoid:
      throw Error(where.Message("cannot make a value of type void"));
    case CType::kBool:
      Store<bool>(value.Truth(), out);
      return;
    case CType::kFloat:
    case CType::kDouble:
      if (value.is_string()) {
        ConvertExactText(value, type, out, where);
        return;
      }
      if (type.type == CType::kFloat) {
        Store<float>(ToFloatOnce(value, where), out);
        return;
      }
      ConvertDouble(ToDouble(value, type.name(), where), type, out);
      return;
    default:
      assert(!IsWideType(type.type) && "a wide type");
      break;
  }
  if (value.kind() == Kind::kInteger && !value.is_big()) {
    if (!ConvertInteger(value.negative(), value.magnitude(), type, out)) {
      FailConversion(value, type.name(),
                     "a byte value from 0 to 255 is required", where);
    }
    return;
  }
  // Left here are booleans, big integers and the kinds that no integer type takes. For the last,
  // bits stays unset, which works only because FailConversion throws.
  uint64_t bits;
  if (value.kind() == Kind::kBool) {
    bits = value.bool_value() ? 1 : 0;
  } else if (value.kind() == Kind::kInteger) {
    bits = value.LowBits();
  } else {
    FailConversion(value, type.name(), "an integer is required", where);
  }
  // A big integer is refused for char whatever its low bits are, while a boolean goes on as 0 or
  // 1. The other integer types keep the bits that fit: 0x100000005 is stored in an int as 5.
  if (type.type == CType::kChar && value.kind() == Kind::kInteger) {
    FailConversion(value, type.name(), "a byte value from 0 to 255 is required",
                   where);
  }
  NarrowBits(bits, type.size, out);
}

// A type other than float is taken as double, so the caller must pass one of the two. The room is
// written only after a successful parse, and a refused text leaves it as it was.
void ConvertExactText(const json::Value& text, const TypeEntry& type,
                      CValue* out, const Place& where) {
  bool read;
  if (type.type == CType::kFloat) {
    float f = 0;
    read = float_text::ParseExact(text.text(), &f);
    if (read) Store(f, out);
  } else {
    double d = 0;
    read = float_text::ParseExact(text.text(), &d);
    if (read) Store(d, out);
  }
  if (!read) {
    FailConversion(
        text, type.name(),
        std::string("the text is no exact ") + std::string(type.name()), where);
  }
}

// Booleans, strings and other kinds pass through unchanged. An integer past the double range fails
// here, with a message that names float.
json::Value ThroughDouble(const json::Value& value, const Place& where) {
  if (value.kind() != json::Value::Kind::kDouble &&
      value.kind() != json::Value::Kind::kInteger) {
    return value;
  }
  return json::Value::Double(ToDouble(value, "float", where));
}

void FailConversion(const json::Value& value, std::string_view type,
                    std::string_view need, const Place& where) {
  std::string msg = "cannot convert ";
  msg.append(TextForMessage(value)).append(" to ").append(type).append(": ");
  msg.append(need);
  throw Error(where.Message(msg));
}

std::string TextForMessage(const json::Value& value) {
  constexpr size_t kMax = 60;
  std::string text;
  // Written no further than the message shows.
  if (!json::AppendTextWithin(value, kMax, &text) || text.size() > kMax) {
    // Keeps 57 characters and adds three dots, 60 in all. The call throws on a text shorter than
    // 57, so a false return must come with at least that many written.
    text.replace(kMax - 3, std::string::npos, "...");
  }
  return text;
}

std::string TextForm(const json::Value& value) {
  if (value.is_string()) return std::string(value.text());
  return json::ToText(value);
}

json::Value ReadNarrow(const void* bytes, CType type, Arena* arena,
                       bool exact) {
  if (!exact) return ReadBack(bytes, type);
  switch (type) {
    case CType::kFloat:
      return json::Value::String(
          arena->CopyText(float_text::ExactText(Load<float>(bytes))));
    case CType::kDouble:
      return json::Value::String(
          arena->CopyText(float_text::ExactText(Load<double>(bytes))));
    default:
      return ReadBack(bytes, type);
  }
}

// A plain char comes back unsigned, matching the 0 to 255 that its conversion asks for: the byte
// 0xC8 reads as 200, but as a signed char it is -56.
json::Value ReadBack(const void* bytes, CType type) {
  assert(type != CType::kVoid && "a void value cannot be read");
  assert(!IsWideType(type) && "a wide type is read by ReadScalar");
  switch (type) {
    case CType::kBool:
      return json::Value::Bool(Load<unsigned char>(bytes) != 0);
    case CType::kChar:
    case CType::kUnsignedChar:
      return json::Value::Integer(Load<unsigned char>(bytes));
    case CType::kSignedChar:
      return json::Value::Integer(Load<signed char>(bytes));
    case CType::kShort:
      return json::Value::Integer(Load<short>(bytes));
    case CType::kUnsignedShort:
      return json::Value::Integer(Load<unsigned short>(bytes));
    case CType::kInt:
      return json::Value::Integer(Load<int>(bytes));
    case CType::kUnsignedInt:
      return json::Value::Integer(Load<unsigned>(bytes));
    case CType::kLong:
      return json::Value::Integer(Load<long>(bytes));
    case CType::kUnsignedLong:
      // Half of this type's range lies above the largest signed 64-bit integer, so it needs
      // Unsigned; the narrower unsigned types fit in a signed one.
      return json::Value::Unsigned(Load<unsigned long>(bytes));
    case CType::kLongLong:
      return json::Value::Integer(Load<long long>(bytes));
    case CType::kUnsignedLongLong:
      return json::Value::Unsigned(Load<unsigned long long>(bytes));
    case CType::kFloat:
      return json::Value::Double(Load<float>(bytes));
    case CType::kDouble:
      return json::Value::Double(Load<double>(bytes));
    default:
      break;
  }
  return json::Value();
}
