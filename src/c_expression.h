#ifndef LIBCALL_C_EXPRESSION_H_
#define LIBCALL_C_EXPRESSION_H_

// C's integer constant expressions, as array sizes, bit widths,
// alignments, enumeration values and macros write them: constants (hex,
// octal, suffixes, characters), names of constants, sizeof and _Alignof of
// types, casts, and the operators with C's types and conversions, where
// signed overflow and division by zero are faults.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "c_token.h"

namespace c {

// An integer value and its type: `width` bits (32 for int, 64 for long),
// signed or not; `bits` holds it, sign-extended to 64 when it is signed.
struct Integer {
  uint64_t bits = 0;
  unsigned width = 32;
  bool is_signed = true;

  bool negative() const { return is_signed && static_cast<int64_t>(bits) < 0; }
  // The value as C writes it: "-1", "4294967295".
  std::string Text() const;
  static Integer Int(int64_t value) {
    return {static_cast<uint64_t>(value), 32, true};
  }
};

// What an expression is told of a type it names (in a cast, sizeof or
// _Alignof).
struct TypeFacts {
  size_t size = 0;
  size_t align = 0;
  // An integer type's width (1 for bool) and signedness; 0: no integer.
  unsigned width = 0;
  bool is_signed = false;
};

// What an expression asks of the text around it.
class ExpressionContext {
 public:
  virtual ~ExpressionContext() = default;
  // The value of the constant `name` (an enumeration's or a macro's), or
  // nothing. May throw Error.
  virtual std::optional<Integer> Constant(std::string_view name) = 0;
  // Whether the token `ahead` of `in`'s next one begins a type name.
  virtual bool AtTypeName(const Tokens& in, size_t ahead) = 0;
  // Reads a type name at `in`'s next token. Throws Error for one it cannot
  // read, or whose size an expression cannot know.
  virtual TypeFacts ReadTypeName(Tokens* in) = 0;
};

// Reads a conditional expression (no comma, no assignment) at `in`'s next
// token and its value. Throws Error, at its place, for what is no integer
// constant expression, a name of no constant, signed overflow, a division
// by zero and a shift out of range.
Integer Evaluate(Tokens* in, ExpressionContext* context);

// The value of the integer constant `token` (a number or a character) as
// C types it, or nothing for a number of another kind (a float). Throws
// Error for one too large for any type.
std::optional<Integer> IntegerConstant(const Token& token);

}  // namespace c

#endif  // LIBCALL_C_EXPRESSION_H_
