/*
 * Tests the evaluator from the outside, comparing text with text. Value runs one expression
 * through Evaluate with a small fixed Context and writes the result, its type and the first token
 * left over, or the fault, as one string. The two tests are tables of expressions and such
 * strings, the first for single constants, the second for operators, casts and faults. A new case
 * needs only a new row, unless it uses a name or type that Context does not have.
 */
#include "c_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "error.h"

namespace c {
namespace {

// Two constants, and the type names an expression may cast to or measure:
// int, unsigned char, long, and a structure of 12 bytes aligned to 4.
class Context : public ExpressionContext {
 public:
  std::optional<Integer> Constant(std::string_view name) override {
    if (name == "TEN") return Integer::Int(10);
    // The greatest unsigned int, so that BIG + 1 shows wrapping to 0.
    if (name == "BIG") return Integer{0xffffffffu, 32, false};
    return std::nullopt;
  }
  bool AtTypeName(const Tokens& in, size_t ahead) override {
    // Looks at one word only. Each word accepted here must be handled in ReadTypeName, which takes
    // whatever it does not recognize as int.
    std::string_view word = in.Peek(ahead).text;
    return word == "int" || word == "unsigned" || word == "long" ||
           word == "struct" || word == "double";
  }
  TypeFacts ReadTypeName(Tokens* in) override {
    std::string_view word = in->Take().text;
    if (word == "unsigned") {
      in->Expect("char");
      return {1, 1, 8, false};
    }
    if (word == "struct") {
      // Takes the tag, whatever it is; `struct` must be followed by one.
      in->Take();
      // Width 0 says the type is no integer: sizeof and _Alignof still work with it, while a cast
      // to it is a fault.
      return {12, 4, 0, false};
    }
    if (word == "double") return {8, 8, 0, false};
    if (word == "long") return {8, 8, 64, true};
    return {4, 4, 32, true};
  }
};

// The value of `text` and its type ("-1 int", "4294967295 unsigned
// int"), with what follows it when it does not end the text; or "error: "
// and the fault.
std::string Value(const std::string& text) {
  // The tokens are made inside the try as well, so that an error thrown while the text is split
  // would be reported like one from Evaluate.
  try {
    Tokens in(text);
    Context context;
    Integer value = Evaluate(&in, &context);
    // Other widths are written as a number, so a cast to unsigned char shows as "44 unsigned 8".
    // This makes visible that a cast's result is not promoted until an operator uses it.
    std::string type = std::string(value.is_signed ? "" : "unsigned ") +
                       (value.width == 32   ? "int"
                        : value.width == 64 ? "long"
                                            : std::to_string(value.width));
    // Leftover text is shown and not treated as an error, since Evaluate stops at what it cannot
    // continue with.
    std::string rest = in.Peek().kind == Token::Kind::kEnd
                           ? ""
                           : " then " + std::string(in.Peek().text);
    return value.Text() + " " + type + rest;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// The expected types hold where long has 64 bits. 2147483648 is one past the greatest int, which
// is where decimal and hex constants part ways.
TEST(CExpressionTest, ConstantsAndTheirTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0 int"},
      {"2147483647", "2147483647 int"},
      {"2147483648", "2147483648 long"},          // A decimal stays signed,
      {"0x80000000", "2147483648 unsigned int"},  // a hex one need not.
      {"0xffffffffffffffff", "18446744073709551615 unsigned long"},
      {"010", "8 int"},
      {"0b101", "5 int"},
      {"7u", "7 unsigned int"},
      {"7UL", "7 unsigned long"},
      {"7ll", "7 long"},
      {"7LLU", "7 unsigned long"},
      {"'A'", "65 int"},
      {"'\\n'", "10 int"},
      {"'\\0'", "0 int"},
      {"TEN", "10 int"},
      {"BIG", "4294967295 unsigned int"},
      {"18446744073709551616",
       "error: c: 1:1: the integer constant 18446744073709551616 is too large "
       "for any type"},
      {"1.5", "error: c: 1:1: a number that is no integer, in a constant"},
      {"7lu2", "error: c: 1:1: a number that is no integer, in a constant"},
      {"'ab'", "error: c: 1:1: a character constant of one byte, not 'ab'"},
      {"NONE", "error: c: 1:1: NONE names no constant"},
      {"",
       R"(error: c: 1:1: expected an integer constant expression, found the end)"},
  };
  for (const auto& [text, value] : cases) {
    // The expression is added to the message because all rows share this one line.
    EXPECT_EQ(Value(text), value) << text;
  }
}

// The operators, by C's precedence, with its conversions: the usual
// arithmetic conversions, unsigned wrapping, signed overflow a fault.
TEST(CExpressionTest, OperatorsAndConversions) {
  // Some rows worked out: `0xf0 & 0x3c ^ 1` is 0x30 ^ 1, or 49, as & binds tighter than ^.
  // `(unsigned char)300` is 300 - 256, or 44. In `(unsigned char)-1 + 1` the cast takes only the
  // -1, giving 255, which is promoted to int before the sum, so 256 does not wrap. An overflow is
  // placed at its operator: in `2147483647 + 1` the plus is in column 12. A bad cast is placed at
  // its operand, and a missing token where the text ends.
  const std::pair<std::string, std::string> cases[] = {
      {"1 + 2 * 3", "7 int"},
      {"(1 + 2) * 3", "9 int"},
      {"10 - 2 - 3", "5 int"},
      {"7 / 2", "3 int"},
      {"-7 / 2", "-3 int"},
      {"-7 % 3", "-1 int"},
      {"1 << 4 | 1", "17 int"},
      {"1 << 31", "-2147483648 int"},  // GCC's: the bits, no fault.
      {"-16 >> 2", "-4 int"},
      {"0xf0 & 0x3c ^ 1", "49 int"},
      {"~0", "-1 int"},
      {"~0u", "4294967295 unsigned int"},
      {"-1u", "4294967295 unsigned int"},
      {"!5 + !0", "1 int"},
      {"-1 < 0u", "0 int"},  // -1 converted to unsigned.
      {"-1 < 0l", "1 int"},
      {"-1L < 1U", "1 int"},  // unsigned int fits in long.
      {"3 == 3 && 2 != 3 || 0", "1 int"},
      {"1 <= 1 && 2 >= 3", "0 int"},
      {"TEN > 5 ? 100 : 200", "100 int"},
      {"0 ? 1 : 2u", "2 unsigned int"},
      {"BIG + 1", "0 unsigned int"},
      {"0 && 1 / 0", "0 int"},  // An operand not evaluated is no fault.
      {"1 || 1 / 0", "1 int"},
      {"1 ? 2 : 1 / 0", "2 int"},
      {"(unsigned char)300", "44 unsigned 8"},
      {"(unsigned char)-1 + 1", "256 int"},
      {"(long)1 << 40", "1099511627776 long"},
      {"(int)0x100000001", "1 int"},
      {"sizeof(int) * 8", "32 unsigned long"},
      {"sizeof (struct s)", "12 unsigned long"},
      {"_Alignof(struct s)", "4 unsigned long"},
      {"__alignof__(long)", "8 unsigned long"},
      {"sizeof TEN", "4 unsigned long"},
      {"__extension__ 1", "1 int"},
      {"1, 2", "1 int then ,"},
      {"1)", "1 int then )"},
      {"2147483647 + 1",
       "error: c: 1:12: the constant expression overflows its type"},
      {"-2147483647 - 2",
       "error: c: 1:13: the constant expression overflows its type"},
      {"65536 * 65536",
       "error: c: 1:7: the constant expression overflows its type"},
      {"-(-2147483647 - 1)",
       "error: c: 1:1: the constant expression overflows its type"},
      {"(-2147483647 - 1) / -1",
       "error: c: 1:19: the constant expression overflows its type"},
      {"1 / 0", "error: c: 1:3: a division by zero"},
      {"5 % (TEN - 10)", "error: c: 1:3: a division by zero"},
      {"1 << 32", "error: c: 1:3: a shift by 32 of a 32-bit value"},
      {"1 >> -1", "error: c: 1:3: a shift by -1 of a 32-bit value"},
      {"(double)1",
       "error: c: 1:9: a cast to a type that is no integer, in a constant"},
      {"(1", R"x(error: c: 1:3: expected ")", found the end)x"},
      {"1 ? 2", R"(error: c: 1:6: expected ":", found the end)"},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(Value(text), value) << text;
  }
}

}  // namespace
}  // namespace c
