#include "c_scalar.h"

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "error.h"

namespace c {
namespace {

// The names C headers give, and the program's name of each.
struct HeaderName {
  std::string_view header;
  std::string_view program;
};
constexpr HeaderName kHeaderNames[] = {
    {"int8_t", "int8_t"},
    {"uint8_t", "uint8_t"},
    {"int16_t", "int16_t"},
    {"uint16_t", "uint16_t"},
    {"int32_t", "int32_t"},
    {"uint32_t", "uint32_t"},
    {"int64_t", "int64_t"},
    {"uint64_t", "uint64_t"},
    {"size_t", "size_t"},
    {"ssize_t", "ssize_t"},
    {"intptr_t", "intptr_t"},
    {"uintptr_t", "uintptr_t"},
    {"ptrdiff_t", "ptrdiff_t"},
    {"__int128_t", "__int128"},
    {"__uint128_t", "unsigned __int128"},
};

// A scalar type as the program names it, its width and its alignment.
struct Scalar {
  std::string_view name;
  size_t width;  // In bits, of an integer; 0 for the others.
  size_t align;
};

template <typename T>
constexpr Scalar Integer(std::string_view name) {
  return {name, sizeof(T) * CHAR_BIT, alignof(T)};
}

// A complex type is aligned as the real type of its parts is.
template <typename T>
constexpr Scalar Floating(std::string_view name) {
  return {name, 0, alignof(T)};
}

#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UnsignedInt128;
constexpr Scalar kInt128 = Integer<Int128>("__int128");
constexpr Scalar kUnsignedInt128 = Integer<UnsignedInt128>("unsigned __int128");
#else
constexpr Scalar kInt128 = {"__int128", 128, 16};
constexpr Scalar kUnsignedInt128 = {"unsigned __int128", 128, 16};
#endif

constexpr Scalar kScalars[] = {
    {"bool", 1, alignof(bool)},
    Integer<char>("char"),
    Integer<signed char>("signed char"),
    Integer<unsigned char>("unsigned char"),
    Integer<short>("short"),
    Integer<unsigned short>("unsigned short"),
    Integer<int>("int"),
    Integer<unsigned>("unsigned int"),
    Integer<long>("long"),
    Integer<unsigned long>("unsigned long"),
    Integer<long long>("long long"),
    Integer<unsigned long long>("unsigned long long"),
    kInt128,
    kUnsignedInt128,
    Integer<int8_t>("int8_t"),
    Integer<uint8_t>("uint8_t"),
    Integer<int16_t>("int16_t"),
    Integer<uint16_t>("uint16_t"),
    Integer<int32_t>("int32_t"),
    Integer<uint32_t>("uint32_t"),
    Integer<int64_t>("int64_t"),
    Integer<uint64_t>("uint64_t"),
    Integer<size_t>("size_t"),
    Integer<ssize_t>("ssize_t"),
    Integer<intptr_t>("intptr_t"),
    Integer<uintptr_t>("uintptr_t"),
    Integer<ptrdiff_t>("ptrdiff_t"),
    Floating<float>("float"),
    Floating<double>("double"),
    Floating<long double>("long double"),
    Floating<float>("float _Complex"),
    Floating<double>("double _Complex"),
    Floating<long double>("long double _Complex"),
};

const Scalar* Find(std::string_view name) {
  for (const Scalar& scalar : kScalars) {
    if (scalar.name == name) return &scalar;
  }
  return nullptr;
}

}  // namespace

bool IsScalarWord(std::string_view word) {
  return word == "void" || word == "char" || word == "short" || word == "int" ||
         word == "long" || word == "float" || word == "double" ||
         word == "signed" || word == "unsigned" || word == "_Bool" ||
         word == "bool" || word == "_Complex" || word == "__int128";
}

std::string_view HeaderTypeName(std::string_view word) {
  for (const HeaderName& name : kHeaderNames) {
    if (word == name.header) return name.program;
  }
  return {};
}

std::string ScalarOf(const std::vector<std::string_view>& words,
                     const Token& at) {
  int is_signed = 0, is_unsigned = 0, chars = 0, shorts = 0, ints = 0,
      longs = 0, floats = 0, doubles = 0, voids = 0, bools = 0, complexes = 0,
      int128s = 0;
  for (std::string_view w : words) {
    is_signed += w == "signed";
    is_unsigned += w == "unsigned";
    chars += w == "char";
    shorts += w == "short";
    ints += w == "int";
    longs += w == "long";
    floats += w == "float";
    doubles += w == "double";
    voids += w == "void";
    bools += w == "_Bool" || w == "bool";
    complexes += w == "_Complex";
    int128s += w == "__int128";
  }
  int sign = is_signed + is_unsigned;
  int kinds = chars + shorts + floats + doubles + voids + bools + int128s;
  auto bad = [&]() -> std::string {
    std::string spelt;
    for (std::string_view w : words) {
      spelt.append(spelt.empty() ? "" : " ").append(w);
    }
    throw Error(Where(at) + "expected a type, found \"" + spelt + "\"");
  };
  if (sign > 1 || ints > 1 || kinds > 1 || longs > 2 || complexes > 1) {
    return bad();
  }
  if (complexes) {
    if (words.size() == 1) {
      // Old compilers read it as double _Complex, others refuse it.
      throw Error(Where(at) +
                  "_Complex alone names no type: float _Complex, double "
                  "_Complex or long double _Complex");
    }
    if (sign || ints) return bad();
    if (floats && !longs) return "float _Complex";
    if (doubles && longs < 2) {
      return longs ? "long double _Complex" : "double _Complex";
    }
    return bad();  // Complex integers, a compiler's extension.
  }
  std::string prefix = is_unsigned ? "unsigned " : "";
  if (int128s) {
    if (ints || longs) return bad();
    return prefix + "__int128";
  }
  if (voids || bools || floats || doubles) {
    if (sign || ints || (longs && !(doubles && longs == 1))) return bad();
    if (voids) return "void";
    if (longs) return "long double";
    return bools ? "bool" : floats ? "float" : "double";
  }
  if (chars) {
    if (ints || longs) return bad();
    return is_signed ? "signed char" : is_unsigned ? "unsigned char" : "char";
  }
  if (shorts) {
    if (longs) return bad();
    return prefix + "short";
  }
  if (longs == 2) return prefix + "long long";
  if (longs == 1) return prefix + "long";
  return prefix + "int";
}

size_t IntegerWidth(std::string_view name) {
  const Scalar* scalar = Find(name);
  return scalar != nullptr ? scalar->width : 0;
}

size_t ScalarAlignment(std::string_view name) {
  const Scalar* scalar = Find(name);
  return scalar != nullptr ? scalar->align : 0;
}

}  // namespace c
