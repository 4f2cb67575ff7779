#ifndef LIBCALL_C_TOKEN_H_
#define LIBCALL_C_TOKEN_H_

// The tokens of a C declaration's text, as the C declaration reader takes
// them: words, integer constants and punctuation, each with its place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace c {

struct Token {
  enum class Kind { kEnd, kWord, kNumber, kPunct };
  Kind kind = Kind::kEnd;
  std::string_view text;  // Empty for the end.
  size_t line = 1;        // From 1,
  size_t column = 1;      // and so is the column, in bytes.
};

// The prefix of a message about what lies at `at`: "c: LINE:COLUMN: ".
std::string Where(const Token& at);

// The tokens of `text`, which they view, ending in one of Kind::kEnd;
// blanks and comments between them skipped. Throws Error at a character no
// token begins with, a comment that does not end, and a preprocessor line.
std::vector<Token> Tokenize(std::string_view text);

// The value of `token` when it is a decimal integer constant from 0 to
// `max` (C would read a leading 0 as octal); nothing when it is not.
std::optional<size_t> DecimalValue(const Token& token, size_t max);

// A reader's place in the tokens of a text.
class Tokens {
 public:
  // The tokens of `text`, which must outlive them. Throws as Tokenize.
  explicit Tokens(std::string_view text) : tokens_(Tokenize(text)) {}

  // The token `ahead` of the next one; the end past it.
  const Token& Peek(size_t ahead = 0) const;
  // The next token, passed; the end is never passed.
  const Token& Take();
  // Whether the token `ahead` of the next one is `text`.
  bool Is(std::string_view text, size_t ahead = 0) const;
  // Takes the next token if it is `text`; whether it did.
  bool TakeIf(std::string_view text);
  // Takes the next token, `text`, or throws as Fail.
  void Expect(std::string_view text);
  // Throws Error "c: LINE:COLUMN: expected EXPECTED, found \"TOKEN\"" (or
  // "found the end") at `at`.
  [[noreturn]] static void Fail(const Token& at, std::string_view expected);

 private:
  std::vector<Token> tokens_;
  size_t next_ = 0;
};

}  // namespace c

#endif  // LIBCALL_C_TOKEN_H_
