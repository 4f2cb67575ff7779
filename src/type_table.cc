/*
 * Finds the table row of a C type from its name, and widens stored integers to 64 bits. The
 * look-up picks by the name's length, compares with the few literals of that length, and goes
 * through the enum to the row. Checks at compile time hold the table to the enum's order and run
 * the look-up over the table's names and aliases, so a row or alias added without its literal
 * stops the build.
 */
#include "type_table.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

// TypeEntryOf indexes the table by the enum.
static_assert([] {
  // A row out of place would make TypeEntryOf return another type's size and name, with no error
  // at run time.
  for (size_t i = 0; i < kTypeMapping.size(); ++i) {
    if (static_cast<size_t>(kTypeMapping[i].type) != i) return false;
  }
  return true;
}());

// Copying the bytes puts no demand on their alignment, which reading through a cast pointer would.
template <typename T>
T Load(const void* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

}  // namespace

// Each value is read in its own type, and a signed one then goes through int64_t, which copies its
// sign upward. The 16 bits 0xFFFE give 0xFFFFFFFFFFFFFFFE as a short, which is -2, but 65534 as an
// unsigned short.
uint64_t WidenBits(const void* bytes, CType type) {
  switch (type) {
    // Read as a byte, because a bool holding anything but 0 or 1 must not be read as one; a byte
    // of 2 gives 1.
    case CType::kBool:
      return Load<unsigned char>(bytes) != 0;
    case CType::kChar:
      return static_cast<uint64_t>(static_cast<int64_t>(Load<char>(bytes)));
    case CType::kSignedChar:
      return static_cast<uint64_t>(int64_t{Load<signed char>(bytes)});
    case CType::kUnsignedChar:
      return Load<unsigned char>(bytes);
    case CType::kShort:
      return static_cast<uint64_t>(int64_t{Load<short>(bytes)});
    case CType::kUnsignedShort:
      return Load<unsigned short>(bytes);
    case CType::kInt:
      return static_cast<uint64_t>(int64_t{Load<int>(bytes)});
    case CType::kUnsignedInt:
      return Load<unsigned>(bytes);
    // At 64 bits there is nothing to extend, so signed and unsigned share one load. It reads 8
    // bytes, which relies on long being that wide.
    case CType::kLong:
    case CType::kUnsignedLong:
    case CType::kLongLong:
    case CType::kUnsignedLongLong:
      return Load<uint64_t>(bytes);
    default:
      assert(false && "not an integer type");
      return 0;
  }
}

namespace {

// The type that `text` names among `names`, or nullptr. A name is compared
// with the few of its own length alone, each a literal, which compiles to
// a load or two: a request looks up a type for each of its parameters.
constexpr const TypeEntry* LookUpName(std::string_view text, TypeNames names) {
  auto contract = [](CType type) { return &TypeEntryOf(type); };
  // Under kContract an extension's name gives nullptr, so a caller cannot tell it from an unknown
  // name.
  auto extension = [names](CType type) {
    return names == TypeNames::kAll ? &TypeEntryOf(type) : nullptr;
  };
  // A literal must stand under its own length, or it can never match. Spacing counts: "unsigned
  // int" with two spaces has 13 characters, is compared with "unsigned long" and "unsigned char"
  // and gives nullptr.
  switch (text.size()) {
    case 3:
      if (text == "int") return contract(CType::kInt);
      break;
    case 4:
      if (text == "char") return contract(CType::kChar);
      if (text == "long") return contract(CType::kLong);
      if (text == "bool") return contract(CType::kBool);
      if (text == "void") return contract(CType::kVoid);
      break;
    case 5:
      if (text == "short") return contract(CType::kShort);
      if (text == "float") return contract(CType::kFloat);
      break;
    case 6:
      if (text == "double") return contract(CType::kDouble);
      if (text == "size_t") return extension(CType::kUnsignedLong);
      if (text == "int8_t") return extension(CType::kSignedChar);
      break;
    case 7:
      if (text == "int32_t") return extension(CType::kInt);
      if (text == "int64_t") return extension(CType::kLong);
      if (text == "uint8_t") return extension(CType::kUnsignedChar);
      if (text == "int16_t") return extension(CType::kShort);
      if (text == "ssize_t") return extension(CType::kLong);
      break;
    case 8:
      if (text == "uint32_t") return extension(CType::kUnsignedInt);
      if (text == "uint64_t") return extension(CType::kUnsignedLong);
      if (text == "uint16_t") return extension(CType::kUnsignedShort);
      if (text == "intptr_t") return extension(CType::kLong);
      if (text == "__int128") return extension(CType::kInt128);
      break;
    case 9:
      if (text == "long long") return contract(CType::kLongLong);
      if (text == "uintptr_t") return extension(CType::kUnsignedLong);
      if (text == "ptrdiff_t") return extension(CType::kLong);
      break;
    case 10:
      if (text == "__int128_t") return extension(CType::kInt128);
      break;
    case 11:
      if (text == "signed char") return extension(CType::kSignedChar);
      if (text == "long double") return extension(CType::kLongDouble);
      if (text == "__uint128_t") return extension(CType::kUnsignedInt128);
      break;
    case 12:
      if (text == "unsigned int") return contract(CType::kUnsignedInt);
      break;
    case 13:
      if (text == "unsigned long") return contract(CType::kUnsignedLong);
      if (text == "unsigned char") return contract(CType::kUnsignedChar);
      break;
    case 14:
      if (text == "unsigned short") return contract(CType::kUnsignedShort);
      if (text == "float _Complex") return extension(CType::kFloatComplex);
      break;
    case 15:
      if (text == "double _Complex") return extension(CType::kDoubleComplex);
      break;
    case 17:
      if (text == "unsigned __int128") {
        return extension(CType::kUnsignedInt128);
      }
      break;
    case 18:
      if (text == "unsigned long long") {
        return contract(CType::kUnsignedLongLong);
      }
      break;
    case 20:
      if (text == "long double _Complex") {
        return extension(CType::kLongDoubleComplex);
      }
      break;
  }
  return nullptr;
}

// The look-up finds every name of the table and of the aliases, each its
// own type, the contract's alone among the contract's names.
static_assert([] {
  // Addresses are compared, so a name that leads to another row of equal size, such as long for
  // long long, fails too.
  for (const TypeEntry& entry : kTypeMapping) {
    bool contract = entry.type != CType::kSignedChar && !IsWideType(entry.type);
    if (LookUpName(entry.name(), TypeNames::kAll) != &entry) return false;
    if (LookUpName(entry.name(), TypeNames::kContract) !=
        (contract ? &entry : nullptr)) {
      return false;
    }
  }
  // An alias is no contract name even where its target is a contract type: int32_t finds nothing
  // under kContract, although int does.
  for (const TypeAlias& alias : kTypeAliases) {
    if (LookUpName(alias.name, TypeNames::kAll) != &TypeEntryOf(alias.type) ||
        LookUpName(alias.name, TypeNames::kContract) != nullptr) {
      return false;
    }
  }
  return true;
}());

}  // namespace

const TypeEntry* LookUpType(const json::Value& name, TypeNames names) {
  return name.is_string() ? LookUpName(name.text(), names) : nullptr;
}
