#include "c_words.h"

#include <iterator>
#include <unordered_set>

namespace c {
namespace {

// clang-format off
constexpr std::string_view kKeywords[] = {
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
constexpr std::string_view kQualifiers[] = {
    "const", "volatile", "restrict", "__restrict", "__restrict__", "__const",
    "__const__", "__volatile", "__volatile__", "_Nonnull", "_Nullable",
    "_Null_unspecified", "_Atomic"};
constexpr std::string_view kStorageWords[] = {
    "extern", "static", "auto", "register", "__thread", "_Thread_local",
    "thread_local", "inline", "__inline", "__inline__", "_Noreturn",
    "__extension__"};
// clang-format on

template <size_t N>
bool In(const std::string_view (&words)[N], std::string_view word) {
  for (std::string_view w : words) {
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
