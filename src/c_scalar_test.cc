/*
 * Checks the scalar names and figures of c_scalar.h against tables of cases, one table to a test.
 * The tests of word lists go through Named, which splits a text at its spaces, calls ScalarOf and
 * turns a thrown Error into a string, so that good and bad spellings are compared in the same way.
 * The header names and the widths call the functions under test directly. A new case is a new row,
 * and its name is printed when it fails.
 */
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
  // The words are views into `text`, which outlives the call to ScalarOf.
  std::vector<std::string_view> words;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    // Without a space left, `space` is npos and substr takes the whole rest. Words must be parted
    // by single spaces, since two in a row would yield an empty word.
    words.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
  }
  try {
    return ScalarOf(words, Token());
  } catch (const Error& e) {
    // The prefix keeps a fault from being mistaken for a type's name.
    return "error: " + e.message();
  }
}

TEST(CScalarTest, WordsInAnyOrderNameOneType) {
  // The pairs that differ only in order, such as "long double" and "double long", pin down that
  // ScalarOf counts words and ignores their places. "signed" and "signed char" show the sign
  // dropped from one name and kept in the other.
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
  // The rows reach different refusals in ScalarOf: "long long long" breaks the limit on longs,
  // "void int" is turned down in the branch for void, and "_Complex" alone has a message of its
  // own. The message quotes the words in the order given.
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
  // Two rows change the name, those of the 128-bit integers. The empty answers cover a word that
  // is already the table's own name ("int") and words that are no header's type here.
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

// Widths and alignments on x86-64 and arm64 Linux, the platforms the
// program is built for.
TEST(CScalarTest, WidthsAndAlignments) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  // GTEST_SKIP returns from the test body, so the cases below are not run on other platforms.
  GTEST_SKIP() << "the figures are x86-64's and arm64's";
#endif
  struct Case {
    std::string name;
    size_t width;
    size_t align;
  };
  // The floating and complex types have width 0 because they are no integers, yet keep an
  // alignment; a complex type's is that of one of its parts, so "double _Complex" has 8 and not
  // 16. "void" and "struct point" give 0 for both.
  const Case cases[] = {
      {"bool", 1, 1},
      {"char", 8, 1},
      {"signed char", 8, 1},
      {"unsigned char", 8, 1},
      {"short", 16, 2},
      {"unsigned short", 16, 2},
      {"int", 32, 4},
      {"unsigned int", 32, 4},
      {"long", 64, 8},
      {"unsigned long", 64, 8},
      {"long long", 64, 8},
      {"unsigned long long", 64, 8},
      {"__int128", 128, 16},
      {"unsigned __int128", 128, 16},
      {"int8_t", 8, 1},
      {"uint8_t", 8, 1},
      {"int16_t", 16, 2},
      {"uint16_t", 16, 2},
      {"int32_t", 32, 4},
      {"uint32_t", 32, 4},
      {"int64_t", 64, 8},
      {"uint64_t", 64, 8},
      {"size_t", 64, 8},
      {"ssize_t", 64, 8},
      {"intptr_t", 64, 8},
      {"uintptr_t", 64, 8},
      {"ptrdiff_t", 64, 8},
      {"float", 0, 4},
      {"double", 0, 8},
      {"long double", 0, 16},
      {"float _Complex", 0, 4},
      {"double _Complex", 0, 8},
      {"long double _Complex", 0, 16},
      {"void", 0, 0},
      {"struct point", 0, 0},
  };
  for (const Case& c : cases) {
    // Both figures are checked without stopping, so one run shows every row that is off.
    EXPECT_EQ(IntegerWidth(c.name), c.width) << c.name;
    EXPECT_EQ(ScalarAlignment(c.name), c.align) << c.name;
  }
}

}  // namespace
}  // namespace c
