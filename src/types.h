#ifndef LIBCALL_TYPES_H_
#define LIBCALL_TYPES_H_

// The C types a host may name, and the conversions between JSON values and
// C values of those types.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "error.h"
#include "json.h"

enum class CType {
  kVoid,
  kBool,
  kChar,
  kUnsignedChar,
  kSignedChar,
  kShort,
  kUnsignedShort,
  kInt,
  kUnsignedInt,
  kLong,
  kUnsignedLong,
  kLongLong,
  kUnsignedLongLong,
  kFloat,
  kDouble,
  // Beyond the contract's, and beyond 8 bytes (but float _Complex).
  kLongDouble,
  kInt128,
  kUnsignedInt128,
  kFloatComplex,
  kDoubleComplex,
  kLongDoubleComplex,
};

// The last type of the table, which wide_types.h converts from kLongDouble
// on.
inline constexpr CType kLastType = CType::kLongDoubleComplex;

// Whether `type` is one of those converted by wide_types.h.
constexpr bool IsWideType(CType type) { return type >= CType::kLongDouble; }

#if !defined(__SIZEOF_INT128__)
#error "__int128 is needed"
#endif
// The compilers' 128-bit integers, named without a pedantic warning.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

struct TypeEntry {
  constexpr TypeEntry(std::string_view text, CType t, uint32_t bytes,
                      uint32_t alignment)
      : type(t),
        size(bytes),
        align(alignment),
        length(static_cast<uint8_t>(text.size())) {
    for (size_t i = 0; i < text.size() && i < sizeof chars; ++i) {
      chars[i] = text[i];
    }
  }
  constexpr TypeEntry(std::string_view text, CType t, uint32_t bytes)
      : TypeEntry(text, t, bytes, bytes) {}

  // As written in C, with single spaces.
  constexpr std::string_view name() const { return {chars, length}; }

  CType type;
  uint32_t size;  // In bytes; 0 for void.
  uint32_t align;
  // The name's characters, held here rather than pointed at, so that the
  // table is no work for the loader at start-up.
  uint8_t length;
  char chars[23] = {};
};

// Room for one C value of any type in the table, aligned for all of them.
union CValue {
  unsigned char bytes[2 * sizeof(long double)];
  long double for_alignment;
};

// Room for one value of the contract's types (8 bytes at most), as the
// conversions of declared calls' plain arguments fill it.
union ScalarValue {
  unsigned char bytes[8];
  double for_alignment;
};

// The table, in the enum's order: the contract's fourteen names, `signed
// char` (an extension, since a char passed by value is a text), and the
// wider types (extensions too).
inline constexpr std::array<TypeEntry, 21> kTypeMapping = {{
    {"void", CType::kVoid, 0},
    {"bool", CType::kBool, sizeof(bool)},
    {"char", CType::kChar, sizeof(char)},
    {"unsigned char", CType::kUnsignedChar, sizeof(unsigned char)},
    {"signed char", CType::kSignedChar, sizeof(signed char)},
    {"short", CType::kShort, sizeof(short)},
    {"unsigned short", CType::kUnsignedShort, sizeof(unsigned short)},
    {"int", CType::kInt, sizeof(int)},
    {"unsigned int", CType::kUnsignedInt, sizeof(unsigned int)},
    {"long", CType::kLong, sizeof(long)},
    {"unsigned long", CType::kUnsignedLong, sizeof(unsigned long)},
    {"long long", CType::kLongLong, sizeof(long long)},
    {"unsigned long long", CType::kUnsignedLongLong,
     sizeof(unsigned long long)},
    {"float", CType::kFloat, sizeof(float)},
    {"double", CType::kDouble, sizeof(double)},
    {"long double", CType::kLongDouble, sizeof(long double),
     alignof(long double)},
    {"__int128", CType::kInt128, sizeof(Int128), alignof(Int128)},
    {"unsigned __int128", CType::kUnsignedInt128, sizeof(UInt128),
     alignof(UInt128)},
    {"float _Complex", CType::kFloatComplex, 2 * sizeof(float), alignof(float)},
    {"double _Complex", CType::kDoubleComplex, 2 * sizeof(double),
     alignof(double)},
    {"long double _Complex", CType::kLongDoubleComplex, 2 * sizeof(long double),
     alignof(long double)},
}};

// Names that C headers give the table's types (an extension), each the
// LP64 type of the same width and signedness.
struct TypeAlias {
  std::string_view name;
  CType type;
};
inline constexpr std::array<TypeAlias, 15> kTypeAliases = {{
    {"int8_t", CType::kSignedChar},
    {"uint8_t", CType::kUnsignedChar},
    {"int16_t", CType::kShort},
    {"uint16_t", CType::kUnsignedShort},
    {"int32_t", CType::kInt},
    {"uint32_t", CType::kUnsignedInt},
    {"int64_t", CType::kLong},
    {"uint64_t", CType::kUnsignedLong},
    {"size_t", CType::kUnsignedLong},
    {"ssize_t", CType::kLong},
    {"intptr_t", CType::kLong},
    {"uintptr_t", CType::kUnsignedLong},
    {"ptrdiff_t", CType::kLong},
    {"__int128_t", CType::kInt128},
    {"__uint128_t", CType::kUnsignedInt128},
}};

// Which names a look-up knows.
enum class TypeNames {
  kContract,  // The contract's fourteen.
  kAll,       // Those, `signed char` and the aliases.
};

// The entry whose name, or one of whose aliases, is exactly `name` among
// `names`, or nullptr (also for non-strings). Does not throw.
const TypeEntry* LookUpType(const json::Value& name,
                            TypeNames names = TypeNames::kAll);

// The entry of `type`.
constexpr const TypeEntry& TypeEntryOf(CType type) {
  return kTypeMapping[static_cast<size_t>(type)];
}

// Narrows `bits` to `size` bytes (1, 2, 4 or 8), stored at `out`: the two's
// complement value of an integer, bool or char of that width; WidenBits
// undoes it. Does not throw.
inline void NarrowBits(uint64_t bits, size_t size, void* out) {
  // The narrow unsigned value has the bytes of the signed one as well.
  switch (size) {
    case 1: {
      auto narrow = static_cast<uint8_t>(bits);
      std::memcpy(out, &narrow, sizeof narrow);
      return;
    }
    case 2: {
      auto narrow = static_cast<uint16_t>(bits);
      std::memcpy(out, &narrow, sizeof narrow);
      return;
    }
    case 4: {
      auto narrow = static_cast<uint32_t>(bits);
      std::memcpy(out, &narrow, sizeof narrow);
      return;
    }
    default:
      std::memcpy(out, &bits, sizeof bits);
  }
}

// Whether `type` is a signed integer type (char as the platform signs it).
// Does not throw.
constexpr bool IsSignedType(CType type) {
  switch (type) {
    case CType::kChar:
      return std::is_signed_v<char>;
    case CType::kSignedChar:
    case CType::kShort:
    case CType::kInt:
    case CType::kLong:
    case CType::kLongLong:
    case CType::kInt128:
      return true;
    default:
      return false;
  }
}

// The integer, bool or char of `type` at `bytes` as 64 bits, as C widens
// it: sign-extended for a signed type (char as the platform signs it),
// zero-extended otherwise. `type` must be one of those (checked by
// assert). Does not throw.
uint64_t WidenBits(const void* bytes, CType type);

// Converts the integer -`magnitude` (when `negative`) or `magnitude` to a
// C value of `type`, one of the contract's types and signed char (checked
// by assert), stored at `out`, as ConvertIn converts a JSON integer of
// that value. False, storing nothing, where ConvertIn refuses it (void,
// and a char outside 0..255). Inline, as a declared call's arguments are
// read. Does not throw.
inline bool ConvertInteger(bool negative, uint64_t magnitude,
                           const TypeEntry& type, void* out);

// Converts the double `d` to a C value of `type`, which must be float or
// double (checked by assert), stored at `out`, as ConvertIn converts a JSON
// double. Does not throw.
void ConvertDouble(double d, const TypeEntry& type, void* out);

inline bool ConvertInteger(bool negative, uint64_t magnitude,
                           const TypeEntry& type, void* out) {
  assert(!IsWideType(type.type) && "a wide type");
  switch (type.type) {
    case CType::kVoid:
      return false;
    case CType::kBool:
      *static_cast<unsigned char*>(out) = magnitude != 0;
      return true;
    case CType::kFloat: {
      // Rounded to nearest once, as C casts it.
      float f = static_cast<float>(magnitude);
      f = negative ? -f : f;
      std::memcpy(out, &f, sizeof f);
      return true;
    }
    case CType::kDouble: {
      double d = static_cast<double>(magnitude);
      ConvertDouble(negative ? -d : d, type, out);
      return true;
    }
    case CType::kChar:
      if (negative || magnitude > 255) return false;
      break;
    default:
      break;
  }
  NarrowBits(negative ? 0 - magnitude : magnitude, type.size, out);
  return true;
}

// Converts `value` to a C value of `type`, stored at the start of `out`;
// a float or double also from its exact text (wide_types.h); a float from
// a number in one rounding (its decimal text read as a float, an integer
// cast as C casts it). Throws Error, naming `where`, when the value has the
// wrong kind or range, and for void.
void ConvertIn(const json::Value& value, const TypeEntry& type, CValue* out,
               const Place& where = Place());

// A number as a one-shot run reads a float: the nearest double, which the
// float conversion then narrows; any other value as it is. Throws Error,
// naming `where`, for an integer beyond the double range.
json::Value ThroughDouble(const json::Value& value, const Place& where);

// The text of a value: a string is itself, an integer its digits, a finite
// double its number text; anything else its compact JSON text (which is
// what the writer makes of integers and doubles too).
std::string TextForm(const json::Value& value);

// Throws Error, naming `where`: "cannot convert VALUE to TYPE: NEED".
[[noreturn]] void FailConversion(const json::Value& value,
                                 std::string_view type, std::string_view need,
                                 const Place& where);

// The compact JSON text of `value` for a message, cut short (at 60 bytes,
// ending "...") so that a huge input does not make a huge message.
std::string TextForMessage(const json::Value& value);

// The JSON value of the C value of `type` at `bytes`, a type of 8 bytes at
// most (not a wide one: checked by assert). A char is its byte as an
// integer 0..255. `type` must not be void (a programming fault, checked by
// assert). Does not throw.
json::Value ReadBack(const void* bytes, CType type);

// As ReadScalar for what ReadBack does not read: a wide type, or a float
// or double with `exact`. Throws std::bad_alloc only.
json::Value ReadOtherScalar(const void* bytes, CType type, Arena* arena,
                            bool exact);

// As ReadBack, for any type but void: a wide one as ReadWideBack reads it
// (wide_types.h), and with `exact` a floating value as its exact text;
// texts go in `arena`. Inline, as the usual value is ReadBack's. Throws
// std::bad_alloc only.
inline json::Value ReadScalar(const void* bytes, CType type, Arena* arena,
                              bool exact) {
  if (!exact && !IsWideType(type)) return ReadBack(bytes, type);
  return ReadOtherScalar(bytes, type, arena, exact);
}

#endif  // LIBCALL_TYPES_H_
