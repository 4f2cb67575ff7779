/*
 * Computes the value and C type of an integer constant expression straight from the token stream,
 * building no tree. Evaluate starts an Evaluator at Conditional, which goes through Binary's
 * precedence levels to Unary and Primary; Apply folds operands on the way back. Values travel as
 * Integer, and Converted cuts and extends their bits whenever the type changes. The flag live_
 * marks whether the operand being read counts: skipped ones are still parsed for their tokens and
 * types, but their arithmetic faults are dropped. Names and types come from the ExpressionContext,
 * while IntegerConstant can also be used alone to type one token.
 */
#include "c_expression.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.h"

namespace c {
namespace {

// Wide enough for any 64-bit operation's exact result.
__extension__ typedef __int128 Wide128;
__extension__ typedef unsigned __int128 UWide128;

// The host's long and size_t set these widths, so constants are typed as on the machine the
// program is built for.
constexpr unsigned kLongWidth = sizeof(long) * CHAR_BIT;
constexpr unsigned kSizeWidth = sizeof(size_t) * CHAR_BIT;

// `value` as a value of `width` bits, signed or not: its low bits, then
// sign- or zero-extended to 64.
Integer Converted(uint64_t bits, unsigned width, bool is_signed) {
  // At 64 bits the shift would be undefined, and there is nothing to cut anyway. At width 8, 0xff
  // has its top bit set: signed it extends to -1, unsigned it stays 255.
  if (width < 64) {
    uint64_t mask = (uint64_t{1} << width) - 1;
    bits &= mask;
    if (is_signed && (bits >> (width - 1)) != 0) bits |= ~mask;
  }
  return {bits, width, is_signed};
}

// The integer promotions: what is narrower than int is an int.
Integer Promoted(Integer value) {
  // Signed is right even for an unsigned operand, since int holds every value of a narrower type:
  // an unsigned char 255 stays 255.
  if (value.width < 32) return Converted(value.bits, 32, true);
  return value;
}

// The type both operands of an arithmetic operator are converted to.
std::pair<unsigned, bool> CommonType(const Integer& a, const Integer& b) {
  if (a.is_signed == b.is_signed)
    return {std::max(a.width, b.width), a.is_signed};
  // With mixed signs the unsigned type wins unless the signed one is strictly wider. So int with
  // unsigned int gives unsigned int, but a 64-bit long with unsigned int gives long.
  const Integer& u = a.is_signed ? b : a;
  const Integer& s = a.is_signed ? a : b;
  if (u.width >= s.width) return {u.width, false};
  return {s.width, true};
}

// The step through int64_t carries the sign into 128 bits; without it the bits of -1 would read as
// 18446744073709551615.
Wide128 Wide(const Integer& value) {
  return value.is_signed
             ? static_cast<Wide128>(static_cast<int64_t>(value.bits))
             : static_cast<Wide128>(value.bits);
}

// The types an integer constant may have, in C's order for its base and
// suffix.
void SuffixedCandidates(bool decimal, bool is_unsigned, int longs,
                        std::vector<std::pair<unsigned, bool>>* types) {
  // C's lists: a decimal constant without u stays signed; others may be
  // unsigned of each width in turn.
  auto add = [&](unsigned width, bool is_signed) {
    types->push_back({width, is_signed});
  };
  // The caller takes the first type that fits, so the order decides. A plain hex constant tries
  // int, then unsigned int: 0x80000000 is past 2147483647 and becomes unsigned int, where a
  // decimal one goes on to the signed long.
  if (longs == 0) {
    if (!is_unsigned) add(32, true);
    if (is_unsigned || !decimal) add(32, false);
  }
  if (longs <= 1) {
    if (!is_unsigned) add(kLongWidth, true);
    if (is_unsigned || !decimal) add(kLongWidth, false);
  }
  if (!is_unsigned) add(64, true);
  add(64, false);  // Too large for the others, as GCC takes it.
}

// Neither pointer is owned, so both must outlive the evaluator. It serves for one expression: a
// fault leaves live_ as it was at the throw.
class Evaluator {
 public:
  Evaluator(Tokens* in, ExpressionContext* context)
      : in_(in), context_(context) {}

  // Both branches are read and both shape the type, whichever is chosen: `0 ? 1 : 2u` is 2 as an
  // unsigned int, and `1 ? 1 : 2u` is unsigned as well.
  Integer Conditional() {
    Integer condition = Binary(0);
    if (!in_->TakeIf("?")) return condition;
    bool live = live_;
    bool truth = condition.bits != 0;
    // Joined with the outer state, so a ?: inside a skipped operand cannot turn faults on again.
    live_ = live && truth;
    Integer yes = Evaluate();
    in_->Expect(":");
    live_ = live && !truth;
    // Recursing here groups `a ? b : c ? d : e` as `a ? b : (c ? d : e)`.
    Integer no = Conditional();
    live_ = live;
    auto [width, is_signed] = CommonType(Promoted(yes), Promoted(no));
    const Integer& chosen = truth ? yes : no;
    return Converted(chosen.bits, width, is_signed);
  }

 private:
  // A full expression inside parentheses or ?: (commas are C's but no
  // constant's).
  Integer Evaluate() { return Conditional(); }

  // The operators of each binary level, loosest first.
  static int Level(std::string_view op) {
    // The result -1 matches no level, so a token that is no binary operator ends every loop in
    // Binary and is left for the caller.
    if (op.size() == 1) {
      switch (op[0]) {
        case '|':
          return 2;
        case '^':
          return 3;
        case '&':
          return 4;
        case '<':
        case '>':
          return 6;
        case '+':
        case '-':
          return 8;
        case '*':
        case '/':
        case '%':
          return 9;
        default:
          return -1;
      }
    }
    if (op == "||") return 0;
    if (op == "&&") return 1;
    if (op == "==" || op == "!=") return 5;
    if (op == "<=" || op == ">=") return 6;
    if (op == "<<" || op == ">>") return 7;
    return -1;
  }

  // Operands come from the next tighter level and are folded as they arrive, which makes operators
  // group to the left: 10 - 2 - 3 is 8 - 3, or 5. Level 10 lies past the tightest operators, at 9.
  Integer Binary(int level) {
    if (level == 10) return Unary();
    Integer left = Binary(level + 1);
    for (;;) {
      const Token& token = in_->Peek();
      if (token.kind != Token::Kind::kPunct || Level(token.text) != level) {
        return left;
      }
      // Kept as a copy, because Apply needs the operator's text and place after the right operand
      // has been read.
      Token op = in_->Take();
      bool live = live_;
      // For `0 && 1 / 0` the left side is 0, so the division is read with live_ off and yields 0
      // instead of a fault. The old state returns before Apply runs.
      if (op.text == "&&") live_ = live && left.bits != 0;
      if (op.text == "||") live_ = live && left.bits == 0;
      Integer right = Binary(level + 1);
      live_ = live;
      left = Apply(op, left, right);
    }
  }

  [[noreturn]] void Fault(const Token& at, const std::string& what) {
    throw Error(Where(at) + what);
  }

  // `value` when it fits the type; a fault where it is evaluated.
  Integer Checked(const Token& at, Wide128 value, unsigned width,
                  bool is_signed) {
    // The limits and the exact result are held in 128 bits, so the comparison cannot itself
    // overflow for operands of up to 64 bits.
    Wide128 low = is_signed ? -(static_cast<Wide128>(1) << (width - 1)) : 0;
    Wide128 high = is_signed ? (static_cast<Wide128>(1) << (width - 1)) - 1
                             : (static_cast<Wide128>(1) << width) - 1;
    // Unsigned results are not range-checked but wrap in Converted: 4294967295 + 1 in 32 bits
    // keeps the low bits, 0. Signed overflow in a skipped operand wraps the same way.
    if (is_signed && (value < low || value > high) && live_) {
      Fault(at, "the constant expression overflows its type");
    }
    return Converted(static_cast<uint64_t>(value), width, is_signed);
  }

  // The order of the cases carries C's typing rules: && and || give an int whatever their
  // operands, a shift has the type of its promoted left operand alone, and the rest first bring
  // both sides to a common type.
  Integer Apply(const Token& op, Integer left, Integer right) {
    std::string_view o = op.text;
    if (o == "&&" || o == "||") {
      bool a = left.bits != 0, b = right.bits != 0;
      return Integer::Int(o == "&&" ? (a && b) : (a || b));
    }
    left = Promoted(left);
    right = Promoted(right);
    if (o == "<<" || o == ">>") {
      Wide128 count = Wide(right);
      if ((count < 0 || count >= left.width) && live_) {
        Fault(op, "a shift by " + right.Text() + " of a " +
                      std::to_string(left.width) + "-bit value");
      }
      // Only a skipped operand gets here with a bad count; returning early keeps this program from
      // doing an undefined shift itself.
      if (count < 0 || count >= left.width) return left;
      if (o == "<<") {
        // The shift is done on unsigned bits, so 1 << 31 moves a bit into the sign place and
        // Converted extends it to -2147483648 without a fault.
        return Converted(left.bits << count, left.width, left.is_signed);
      }
      // The signed shift copies the sign in from the left, so -16 >> 2 is -4; unsigned bits are
      // filled with zeros.
      uint64_t bits =
          left.is_signed
              ? static_cast<uint64_t>(static_cast<int64_t>(left.bits) >> count)
              : left.bits >> count;
      return Converted(bits, left.width, left.is_signed);
    }
    // Conversion comes before comparison, so in `-1 < 0u` the left side is already 4294967295 and
    // the result is 0.
    auto [width, is_signed] = CommonType(left, right);
    Integer a = Converted(left.bits, width, is_signed);
    Integer b = Converted(right.bits, width, is_signed);
    Wide128 x = Wide(a), y = Wide(b);
    if (o == "==") return Integer::Int(x == y);
    if (o == "!=") return Integer::Int(x != y);
    if (o == "<") return Integer::Int(x < y);
    if (o == ">") return Integer::Int(x > y);
    if (o == "<=") return Integer::Int(x <= y);
    if (o == ">=") return Integer::Int(x >= y);
    if (o == "&") return Converted(a.bits & b.bits, width, is_signed);
    if (o == "|") return Converted(a.bits | b.bits, width, is_signed);
    if (o == "^") return Converted(a.bits ^ b.bits, width, is_signed);
    if (o == "+") return Checked(op, x + y, width, is_signed);
    if (o == "-") return Checked(op, x - y, width, is_signed);
    if (o == "*") {
      // The product of two unsigned 64-bit values can pass Wide128's signed range, so it is taken
      // modulo 2^64 and then cut to the width.
      if (!is_signed) return Converted(a.bits * b.bits, width, false);
      return Checked(op, x * y, width, true);
    }
    // "/" and "%".
    if (y == 0) {
      // When skipped, a zero of the proper type stands in for the result, so that no real division
      // by zero takes place.
      if (live_) Fault(op, "a division by zero");
      return Converted(0, width, is_signed);
    }
    // Division truncates toward zero: -7 / 2 is -3 and -7 % 3 is -1. The least int divided by -1
    // gives 2147483648, which fits 128 bits but not int, so Checked faults.
    return Checked(op, o == "/" ? x / y : x % y, width, is_signed);
  }

  Integer Unary() {
    const Token& token = in_->Peek();
    if (token.kind == Token::Kind::kPunct) {
      std::string_view o = token.text;
      if (o == "+" || o == "-" || o == "~" || o == "!") {
        Token op = in_->Take();
        Integer value = Promoted(Unary());
        if (o == "+") return value;
        if (o == "!") return Integer::Int(value.bits == 0);
        if (o == "~")
          return Converted(~value.bits, value.width, value.is_signed);
        // The number is typed before its minus applies: 2147483648 is already a long where long
        // has 64 bits, so -2147483648 is a long too. -1u wraps to 4294967295.
        return Checked(op, -Wide(value), value.width, value.is_signed);
      }
      // The context must be asked before the parenthesis is taken; when no type name follows,
      // Primary reads it as grouping.
      if (o == "(" && context_->AtTypeName(*in_, 1)) {
        in_->Take();
        TypeFacts type = context_->ReadTypeName(in_);
        in_->Expect(")");
        Token at = in_->Peek();
        Integer value = Unary();
        if (type.width == 0) {
          // This faults in a skipped operand too, since it concerns the form of the expression and
          // not its value.
          Fault(at, "a cast to a type that is no integer, in a constant");
        }
        // Width 1 means bool, where any nonzero value becomes 1: taking the low bit would turn 2
        // into 0. The result is held in 8 unsigned bits.
        if (type.width == 1) return Converted(value.bits != 0, 8, false);
        return Converted(value.bits, type.width, type.is_signed);
      }
    }
    if (token.kind == Token::Kind::kWord) {
      std::string_view word = token.text;
      if (word == "__extension__") {
        in_->Take();
        return Unary();
      }
      if (word == "sizeof" || word == "_Alignof" || word == "__alignof__" ||
          word == "__alignof" || word == "alignof") {
        in_->Take();
        bool size = word == "sizeof";
        if (in_->Is("(") && context_->AtTypeName(*in_, 1)) {
          in_->Take();
          TypeFacts type = context_->ReadTypeName(in_);
          in_->Expect(")");
          return Converted(size ? type.size : type.align, kSizeWidth, false);
        }
        // Of an expression: its type's.
        Integer value = Promoted(Unary());
        return Converted(value.width / CHAR_BIT, kSizeWidth, false);
      }
    }
    return Primary();
  }

  // A token is taken only once its value is known, so a fault is placed at the token itself.
  // Parentheses start again from the loosest level.
  Integer Primary() {
    const Token& token = in_->Peek();
    if (token.kind == Token::Kind::kNumber ||
        token.kind == Token::Kind::kChar) {
      std::optional<Integer> value = IntegerConstant(token);
      if (!value) Fault(token, "a number that is no integer, in a constant");
      in_->Take();
      return *value;
    }
    if (token.kind == Token::Kind::kWord) {
      std::optional<Integer> value = context_->Constant(token.text);
      if (!value) {
        Fault(token, std::string(token.text) + " names no constant");
      }
      in_->Take();
      return *value;
    }
    if (in_->TakeIf("(")) {
      Integer value = Evaluate();
      in_->Expect(")");
      return value;
    }
    Tokens::Fail(token, "an integer constant expression");
  }

  Tokens* in_;
  ExpressionContext* context_;
  bool live_ = true;  // Whether faults count: not in an operand skipped.
};

// The value of a character constant's text (with its quotes), as C's char
// holds it.
std::optional<Integer> CharacterValue(const Token& token) {
  std::string_view text = token.text;
  bool wide = text.front() != '\'';
  size_t quote = text.find('\'');
  // Requoted as a string so that StringValue decodes the escapes. The size check afterwards turns
  // away both 'ab' and an empty constant.
  std::string as_string =
      "\"" + std::string(text.substr(quote + 1, text.size() - quote - 2)) +
      "\"";
  Token string = token;
  string.kind = Token::Kind::kString;
  string.text = as_string;
  std::optional<std::string> bytes = StringValue(string);
  if (!bytes || bytes->size() != 1) {
    throw Error(Where(token) + "a character constant of one byte, not " +
                std::string(text));
  }
  auto byte = static_cast<unsigned char>((*bytes)[0]);
  // Where char is signed, a byte of 255 gives -1; with a prefix before the quote it stays 255.
  if (wide || !std::is_signed_v<char>) return Integer::Int(byte);
  return Integer::Int(static_cast<signed char>(byte));
}

}  // namespace

std::string Integer::Text() const {
  return is_signed ? std::to_string(static_cast<int64_t>(bits))
                   : std::to_string(bits);
}

std::optional<Integer> IntegerConstant(const Token& token) {
  if (token.kind == Token::Kind::kChar) return CharacterValue(token);
  if (token.kind != Token::Kind::kNumber) return std::nullopt;
  std::string_view text = token.text;
  unsigned base = 10;
  size_t at = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0' &&
             (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    at = 2;
  } else if (text[0] == '0') {
    // `at` stays on the leading 0, which then counts as a digit, so a lone 0 is a valid octal
    // constant.
    base = 8;
  }
  // The extra width lets a value near UINT64_MAX be multiplied by 16 and still be seen as too
  // large.
  UWide128 value = 0;
  size_t digits = 0;
  for (; at < text.size(); ++at, ++digits) {
    char c = text[at];
    unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : 99;
    // Whatever stops the digits is left to the suffix check: in 08 the 8 is no octal digit,
    // becomes the suffix, and the token is no integer.
    if (digit >= base) break;
    value = value * base + digit;
    if (value > UINT64_MAX) {
      throw Error(Where(token) + "the integer constant " + std::string(text) +
                  " is too large for any type");
    }
  }
  // A float (a dot, an exponent) is no integer; nor is a bad suffix.
  std::string_view suffix = text.substr(at);
  bool is_unsigned = false;
  int longs = 0;
  // Takes one u and one l or ll in either order. The two l's must match in case, so 7LLU passes
  // and 7lL does not.
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = suffix[i];
    if ((c == 'u' || c == 'U') && !is_unsigned) {
      is_unsigned = true;
    } else if ((c == 'l' || c == 'L') && longs == 0) {
      longs = 1;
      if (i + 1 < suffix.size() && suffix[i + 1] == c) {
        longs = 2;
        ++i;
      }
    } else {
      return std::nullopt;
    }
  }
  // Rejects a bare 0x or 0b.
  if (digits == 0 && base != 8) return std::nullopt;
  std::vector<std::pair<unsigned, bool>> types;
  SuffixedCandidates(base == 10, is_unsigned, longs, &types);
  for (auto [width, is_signed] : types) {
    UWide128 limit =
        (static_cast<UWide128>(1) << (is_signed ? width - 1 : width)) - 1;
    if (value <= limit) {
      return Converted(static_cast<uint64_t>(value), width, is_signed);
    }
  }
  return Converted(static_cast<uint64_t>(value), 64, false);
}

// Tokens after the expression stay in the stream: `1, 2` gives 1 with the comma next. A caller
// that wants the whole text to be one expression must check for the end.
Integer Evaluate(Tokens* in, ExpressionContext* context) {
  return Evaluator(in, context).Conditional();
}

}  // namespace c
