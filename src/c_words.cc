#include "c_words.h"

#include <iterator>
#include <unordered_set>

namespace c {
namespace {

// The tables hold their words in fixed room, not as pointers: a table of
// pointers is relocated at every start of the program, which most runs
// never read.
// clang-format off
constexpr char kKeywords[][18] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do",
    "double", "else", "enum", "extern", "float", "for", "goto", "if",
    "inline", "int", "long", "register", "restrict", "return", "short",
    "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
    "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof",
    "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", "alignas", "alignof", "bool",
    "static_assert", "__attribute__", "__attribute", "__asm__", "__asm",
    "asm", "__extension__", "__inline", "__inline__", "__const", "__const__",
    "__volatile", "__volatile__", "__restrict", "__restrict__", "__signed",
    "__signed__", "__thread", "__int128", "__typeof__", "__typeof", "typeof",
    "_In_", "_Out_", "_Inout_", "_In_reads_", "_Nonnull", "_Nullable", "_Null_unspecified",
    "__alignof__", "__alignof"};
constexpr char kQualifiers[][18] = {
    "const", "volatile", "restrict", "__restrict", "__restrict__", "__const",
    "__const__", "__volatile", "__volatile__", "_Nonnull", "_Nullable",
    "_Null_unspecified", "_Atomic"};
constexpr char kStorageWords[][18] = {
    "extern", "static", "auto", "register", "__thread", "_Thread_local",
    "thread_local", "inline", "__inline", "__inline__", "_Noreturn",
    "__extension__"};
// clang-format on

template <size_t N>
bool In(const char (&words)[N][18], std::string_view word) {
  for (const char* w : words) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

bool IsKeyword(std::string_view word) {
  // Looked up in a set: a header's every word is asked about.
  static const std::unordered_set<std::string_view> keywords(
      std::begin(kKeywords), std::end(kKeywords));
  return keywords.count(word) != 0;
}

bool IsQualifier(std::string_view word) { return In(kQualifiers, word); }

bool IsConst(std::string_view word) {
  return word == "const" || word == "__const" || word == "__const__";
}

bool IsStorageWord(std::string_view word) { return In(kStorageWords, word); }

}  // namespace c
