#ifndef LIBCALL_TYPE_TABLE_H_
#define LIBCALL_TYPE_TABLE_H_

// The C types a host may name: their table (sizes, alignments, libffi's
// types), their names and aliases, and a C value's room.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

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

#endif  // LIBCALL_TYPE_TABLE_H_
