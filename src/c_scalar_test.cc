#include "c_scalar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace c {
namespace {

// The program's name for the scalar type that the words of `text` name,
// or "error: " and the fault, placed at 1:1.
std::string Named(const std::string& text) {
  std::vector<std::string_view> words;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
  }
  try {
    return ScalarOf(words, Token());
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(CScalarTest, WordsInAnyOrderNameOneType) {
  const std::pair<std::string, std::string> cases[] = {
      {"unsigned", "unsigned int"},
      {"long unsigned int", "unsigned long"},
      {"int long long", "long long"},
      {"signed", "int"},
      {"short int", "short"},
      {"signed char", "signed char"},
      {"char unsigned", "unsigned char"},
      {"char", "char"},
      {"_Bool", "bool"},
      {"bool", "bool"},
      {"void", "void"},
      {"float", "float"},
      {"double", "double"},
      {"long double", "long double"},
      {"double long", "long double"},
      {"float _Complex", "float _Complex"},
      {"_Complex float", "float _Complex"},
      {"double _Complex", "double _Complex"},
      {"_Complex double", "double _Complex"},
      {"long double _Complex", "long double _Complex"},
      {"_Complex long double", "long double _Complex"},
      {"long _Complex double", "long double _Complex"},
      {"__int128", "__int128"},
      {"signed __int128", "__int128"},
      {"unsigned __int128", "unsigned __int128"},
      {"__int128 unsigned", "unsigned __int128"},
  };
  for (const auto& [words, name] : cases) {
    EXPECT_EQ(Named(words), name) << words;
  }
}

TEST(CScalarTest, WordsThatNameNoType) {
  const std::pair<std::string, std::string> cases[] = {
      {"_Complex",
       "c: 1:1: _Complex alone names no type: float _Complex, double "
       "_Complex or long double _Complex"},
      {"unsigned double",
       R"(c: 1:1: expected a type, found "unsigned double")"},
      {"long long double",
       R"(c: 1:1: expected a type, found "long long double")"},
      {"long float", R"(c: 1:1: expected a type, found "long float")"},
      {"_Complex int", R"(c: 1:1: expected a type, found "_Complex int")"},
      {"unsigned _Complex float",
       R"(c: 1:1: expected a type, found "unsigned _Complex float")"},
      {"long float _Complex",
       R"(c: 1:1: expected a type, found "long float _Complex")"},
      {"long long double _Complex",
       R"(c: 1:1: expected a type, found "long long double _Complex")"},
      {"_Complex _Complex double",
       R"(c: 1:1: expected a type, found "_Complex _Complex double")"},
      {"long __int128", R"(c: 1:1: expected a type, found "long __int128")"},
      {"__int128 int", R"(c: 1:1: expected a type, found "__int128 int")"},
      {"char __int128", R"(c: 1:1: expected a type, found "char __int128")"},
      {"signed unsigned",
       R"(c: 1:1: expected a type, found "signed unsigned")"},
      {"long long long", R"(c: 1:1: expected a type, found "long long long")"},
      {"short long", R"(c: 1:1: expected a type, found "short long")"},
      {"void int", R"(c: 1:1: expected a type, found "void int")"},
  };
  for (const auto& [words, message] : cases) {
    EXPECT_EQ(Named(words), "error: " + message) << words;
  }
}

TEST(CScalarTest, NamesCHeadersGive) {
  const std::pair<std::string, std::string> cases[] = {
      {"int8_t", "int8_t"},
      {"uint64_t", "uint64_t"},
      {"size_t", "size_t"},
      {"ptrdiff_t", "ptrdiff_t"},
      {"__int128_t", "__int128"},
      {"__uint128_t", "unsigned __int128"},
      {"int", ""},
      {"uint128_t", ""},
      {"point_t", ""},
  };
  for (const auto& [word, name] : cases) {
    EXPECT_EQ(HeaderTypeName(word), name) << word;
  }
}

// Widths on x86-64 and arm64 Linux, the platforms the program is built
// for.
TEST(CScalarTest, IntegerWidths) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "the figures are x86-64's and arm64's";
#endif
  const std::pair<std::string, size_t> cases[] = {
      {"bool", 1},
      {"char", 8},
      {"signed char", 8},
      {"unsigned char", 8},
      {"short", 16},
      {"unsigned short", 16},
      {"int", 32},
      {"unsigned int", 32},
      {"long", 64},
      {"unsigned long", 64},
      {"long long", 64},
      {"unsigned long long", 64},
      {"__int128", 128},
      {"unsigned __int128", 128},
      {"int8_t", 8},
      {"uint8_t", 8},
      {"int16_t", 16},
      {"uint16_t", 16},
      {"int32_t", 32},
      {"uint32_t", 32},
      {"int64_t", 64},
      {"uint64_t", 64},
      {"size_t", 64},
      {"ssize_t", 64},
      {"intptr_t", 64},
      {"uintptr_t", 64},
      {"ptrdiff_t", 64},
      {"float", 0},
      {"double", 0},
      {"long double", 0},
      {"double _Complex", 0},
      {"void", 0},
      {"struct point", 0},
  };
  for (const auto& [name, width] : cases) {
    EXPECT_EQ(IntegerWidth(name), width) << name;
  }
}

}  // namespace
}  // namespace c
