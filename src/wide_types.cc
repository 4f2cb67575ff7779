/*
 * Converts JSON values to and from long double, the 128-bit integers and the complex types.
 * ConvertWideIn and ReadWideBack handle the scalar types first and take whatever type remains as
 * complex, converting its two parts one by one through themselves or the narrow converters. Values
 * pass through raw bytes, and a JSON value that does not suit its type ends in Refuse, which does
 * not return.
 */
#include "wide_types.h"

#include <cstring>
#include <limits>
#include <string>

#include "arena.h"
#include "error.h"
#include "float_text.h"

namespace {

using Kind = json::Value::Kind;

// The bytes of a long double that hold its value.
constexpr size_t kLongDoubleBytes =
    std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);

[[noreturn]] void Refuse(const json::Value& value, const TypeEntry& type,
                         std::string_view need, const Place& where) {
  FailConversion(value, type.name(), need, where);
}

// Copies bytes, so `out` needs no particular alignment and no object of type T there beforehand. T
// must be trivially copyable, as for Load.
template <typename T>
void Store(const T& v, void* out) {
  std::memcpy(out, &v, sizeof v);
}

template <typename T>
T Load(const void* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// The nearest long double to a JSON value. Numbers are rounded once, straight from their digits,
// while a string must be an exact text: "0x1p-16382" is taken where the format holds it, "1.5" is
// refused.
long double ToLongDouble(const json::Value& value, const TypeEntry& type,
                         const Place& where) {
  long double out = 0;
  switch (value.kind()) {
    case Kind::kBool:
      return value.bool_value() ? 1 : 0;
    case Kind::kInteger:
      if (!value.is_big()) {
        // Exact wherever long double holds 64 bits; rounded once where it
        // is double.
        out = static_cast<long double>(value.magnitude());
      } else {
        float_text::ParseDecimal(value.big_digits(), &out);
      }
      // The sign is applied last, since both branches above read only the magnitude.
      return value.negative() ? -out : out;
    case Kind::kDouble:
      // The number's own text, read whole; NaN and the infinities have
      // none, and are the same in every width.
      if (!value.number_text().empty() &&
          float_text::ParseDecimal(value.number_text(), &out)) {
        return out;
      }
      // Reached when there is no text or ParseDecimal turns it down; widening a double to long
      // double loses nothing.
      return value.double_value();
    case Kind::kString:
      if (float_text::ParseExact(value.text(), &out)) return out;
      Refuse(value, type, "the text is no exact long double", where);
    default:
      break;
  }
  Refuse(value, type, "a number or an exact text is required", where);
}

// The magnitude of an integer below 2^128; false for a larger one.
bool Magnitude128(const json::Value& value, UInt128* out) {
  if (!value.is_big()) {
    *out = value.magnitude();
    return true;
  }
  UInt128 magnitude = 0;
  constexpr auto kMax = ~static_cast<UInt128>(0);
  for (char digit : value.big_digits()) {
    unsigned d = static_cast<unsigned>(digit - '0');
    // Tested before multiplying, because the product would wrap silently. The limit ends in 5:
    // after its first 38 digits, a last digit of 5 gives a bound equal to `magnitude` and passes,
    // while a 6 lowers the bound by one and is refused.
    if (magnitude > (kMax - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  *out = magnitude;
  return true;
}

// An integer of `negative` and `magnitude` as JSON, its digits in `arena`
// past 64 bits.
json::Value Integer128(bool negative, UInt128 magnitude, Arena* arena) {
  if (magnitude <= UINT64_MAX) {
    return json::Value::Integer(negative, static_cast<uint64_t>(magnitude));
  }
  // 2^128 - 1 has 39 digits, so 40 bytes suffice. They are filled from the end, as division yields
  // the last digit first, and the view's length replaces a NUL.
  char digits[40];
  char* start = digits + sizeof digits;
  do {
    *--start = static_cast<char>('0' + static_cast<unsigned>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return json::Value::BigInteger(
      negative,
      arena->CopyText(std::string_view(
          start, static_cast<size_t>(digits + sizeof digits - start))));
}

// The double alone may be rounded, so the shortest text goes with it: with x87,
// 18446744073709551615 narrows to 2^64 as a double, but its text still reads
// 1.8446744073709551615e+19.
json::Value LongDoubleValue(long double value, bool exact, Arena* arena) {
  if (exact) {
    return json::Value::String(arena->CopyText(float_text::ExactText(value)));
  }
  return json::Value::NumberText(
      static_cast<double>(value),
      arena->CopyText(float_text::ShortestDecimal(value)));
}

// The part type of a complex type.
const TypeEntry& PartOf(CType complex) {
  switch (complex) {
    case CType::kFloatComplex:
      return TypeEntryOf(CType::kFloat);
    case CType::kDoubleComplex:
      return TypeEntryOf(CType::kDouble);
    default:
      return TypeEntryOf(CType::kLongDouble);
  }
}

}  // namespace

void ConvertWideIn(const json::Value& value, const TypeEntry& type, CValue* out,
                   const Place& where) {
  switch (type.type) {
    case CType::kLongDouble: {
      // Its value's bytes alone, the padding zero: x87's 80 bits are 10
      // bytes of 16, and a temporary's other 6 hold whatever they held.
      long double converted = ToLongDouble(value, type, where);
      std::memset(out->bytes, 0, sizeof(long double));
      std::memcpy(out->bytes, &converted, kLongDoubleBytes);
      return;
    }
    case CType::kInt128:
    case CType::kUnsignedInt128: {
      UInt128 magnitude = 0;
      if (value.kind() == Kind::kBool) {
        magnitude = value.bool_value();
      } else if (value.kind() != Kind::kInteger) {
        Refuse(value, type, "an integer is required", where);
      } else if (!Magnitude128(value, &magnitude)) {
        Refuse(value, type, "the magnitude must be below 2^128", where);
      }
      // Two's complement, as C converts.
      UInt128 bits = value.kind() == Kind::kInteger && value.negative()
                         ? 0 - magnitude
                         : magnitude;
      // One bit pattern serves both types: -1 becomes 2^128 - 1, all ones, which reads back as -1
      // when signed and as the largest value when unsigned.
      Store(bits, out->bytes);
      return;
    }
    default:
      break;
  }
  // A complex value: [re, im].
  std::span<const json::Value> parts = value.array();
  if (!value.is_array() || parts.size() != 2) {
    Refuse(value, type, "an array [re, im] is required", where);
  }
  const TypeEntry& part = PartOf(type.type);
  // Each part is converted into a CValue of its own, since the converters write at its start, then
  // copied to its place: for double, re at byte 0 and im at byte 8. If the second is refused, the
  // first is already in `out`.
  for (size_t i = 0; i < 2; ++i) {
    CValue converted;
    if (IsWideType(part.type)) {
      ConvertWideIn(parts[i], part, &converted, where);
    } else {
      ConvertNarrowIn(parts[i], part, &converted, where);
    }
    std::memcpy(out->bytes + i * part.size, converted.bytes, part.size);
  }
}

json::Value ReadWideBack(const void* bytes, CType type, bool exact,
                         Arena* arena) {
  switch (type) {
    case CType::kLongDouble:
      return LongDoubleValue(Load<long double>(bytes), exact, arena);
    case CType::kInt128: {
      auto v = Load<Int128>(bytes);
      auto bits = static_cast<UInt128>(v);
      // Negated as unsigned, because -2^127 has no positive counterpart in Int128: its bits are
      // 2^127, and 0 - 2^127 is again 2^127, the right magnitude.
      return Integer128(v < 0, v < 0 ? 0 - bits : bits, arena);
    }
    case CType::kUnsignedInt128:
      return Integer128(false, Load<UInt128>(bytes), arena);
    default:
      break;
  }
  const TypeEntry& part = PartOf(type);
  // Allocate gives raw memory, so each element is constructed in place below before Array is
  // handed the pair.
  auto* values =
      static_cast<json::Value*>(arena->Allocate(2 * sizeof(json::Value)));
  for (size_t i = 0; i < 2; ++i) {
    const char* at = static_cast<const char*>(bytes) + i * part.size;
    new (&values[i]) json::Value(IsWideType(part.type)
                                     ? ReadWideBack(at, part.type, exact, arena)
                                     : ReadNarrow(at, part.type, arena, exact));
  }
  return json::Value::Array({values, 2});
}
