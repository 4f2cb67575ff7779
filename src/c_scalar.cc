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

// An integer type and its width in bits.
struct Integer {
  std::string_view name;
  size_t width;
};

template <typename T>
constexpr Integer Of(std::string_view name) {
  return {name, sizeof(T) * CHAR_BIT};
}

constexpr Integer kIntegers[] = {
    {"bool", 1},
    Of<char>("char"),
    Of<signed char>("signed char"),
    Of<unsigned char>("unsigned char"),
    Of<short>("short"),
    Of<unsigned short>("unsigned short"),
    Of<int>("int"),
    Of<unsigned>("unsigned int"),
    Of<long>("long"),
    Of<unsigned long>("unsigned long"),
    Of<long long>("long long"),
    Of<unsigned long long>("unsigned long long"),
    {"__int128", 128},
    {"unsigned __int128", 128},
    Of<int8_t>("int8_t"),
    Of<uint8_t>("uint8_t"),
    Of<int16_t>("int16_t"),
    Of<uint16_t>("uint16_t"),
    Of<int32_t>("int32_t"),
    Of<uint32_t>("uint32_t"),
    Of<int64_t>("int64_t"),
    Of<uint64_t>("uint64_t"),
    Of<size_t>("size_t"),
    Of<ssize_t>("ssize_t"),
    Of<intptr_t>("intptr_t"),
    Of<uintptr_t>("uintptr_t"),
    Of<ptrdiff_t>("ptrdiff_t"),
};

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
  for (const Integer& integer : kIntegers) {
    if (integer.name == name) return integer.width;
  }
  return 0;
}

}  // namespace c
