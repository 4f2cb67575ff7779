#ifndef LIBCALL_C_SCALAR_H_
#define LIBCALL_C_SCALAR_H_

// The scalar types of C declarations: the type that C's words for one
// name, the names C headers give the program's types, and the width and
// alignment of each on this platform.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "c_token.h"

namespace c {

// Whether `word` is one of the words C puts together into a scalar type's
// name ("unsigned", "long", "double", "_Complex", "__int128", "void").
bool IsScalarWord(std::string_view word);

// The program's name for the type that a C header names `word` ("int8_t"
// is itself, `word` returned, "__uint128_t" is "unsigned __int128"); empty
// for other words.
std::string_view HeaderTypeName(std::string_view word);

// The program's name for the type that `words` (IsScalarWord's, in any
// order) name: "long unsigned int" is "unsigned long", "_Complex double"
// "double _Complex", and void "void". Throws Error at `at` for words that
// name no type, and for a lone _Complex, which compilers read differently.
std::string ScalarOf(const std::vector<std::string_view>& words,
                     const Token& at);

// The width in bits of the integer type that the program names `name`
// (ScalarOf's or HeaderTypeName's); 1 for bool, 0 for what is no integer.
size_t IntegerWidth(std::string_view name);

// The alignment in bytes on this platform of the scalar type that the
// program names `name`; 0 for a name that is no scalar type.
size_t ScalarAlignment(std::string_view name);

// The size in bytes on this platform of the scalar type that the program
// names `name`; 0 for a name that is no scalar type (and void).
size_t ScalarSize(std::string_view name);

// Whether the program's scalar type `name` is a signed integer (char as
// the platform's char is).
bool IsSignedInteger(std::string_view name);

// Whether the program's scalar types `a` and `b` are the same to a call:
// integers of one width and signedness (long and long long on LP64), or
// the one floating or complex type.
bool SameScalar(std::string_view a, std::string_view b);

// What the compilers' own type word `word` is ("_Float64" double,
// "__builtin_va_list"), which headers use and restate: the program's name
// for it, "va_list" for a va_list, or "!" and why it has no type here
// ("!_Float128 has no type here"); empty for other words.
std::string_view BuiltinTypeName(std::string_view word);

}  // namespace c

#endif  // LIBCALL_C_SCALAR_H_
