#ifndef LIBCALL_C_WORDS_H_
#define LIBCALL_C_WORDS_H_

// The words of C declarations that are no names: keywords, qualifiers,
// storage classes and function specifiers, in C's spellings and the
// compilers' (__const, __restrict__, __inline).

#include <string_view>

namespace c {

// Whether `word` is a keyword of C or of the compilers, never a
// declarator's name.
bool IsKeyword(std::string_view word);

// Whether `word` qualifies a type (const, volatile, restrict, _Atomic,
// the nullability words, in every spelling).
bool IsQualifier(std::string_view word);

// Whether `word` is const, in one of its spellings.
bool IsConst(std::string_view word);

// Whether `word` is a storage class, a function specifier or
// __extension__: a declaration's word that says nothing of its type.
bool IsStorageWord(std::string_view word);

}  // namespace c

#endif  // LIBCALL_C_WORDS_H_
