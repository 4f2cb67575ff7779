#ifndef LIBCALL_C_TOKEN_H_
#define LIBCALL_C_TOKEN_H_

// The tokens of a C text, as the C declaration reader takes them: words,
// numbers, strings, character constants and punctuation, each with its
// place; and its preprocessor lines, each with the token it stands before.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace c {

struct Token {
  enum class Kind { kEnd, kWord, kNumber, kString, kChar, kPunct };
  Kind kind = Kind::kEnd;
  // Empty for the end; a string's or a character's with its quotes (and
  // its prefix: L"x").
  std::string_view text;
  size_t line = 1;    // From 1,
  size_t column = 1;  // and so is the column, in bytes.
};

// A preprocessor line: its text after the "#" (continued lines joined by
// their backslashes kept), its line, and the index of the token it
// stands before.
struct Directive {
  std::string_view text;
  size_t line = 1;
  size_t before = 0;
};

// The prefix of a message about what lies at `at`: "c: LINE:COLUMN: ".
std::string Where(const Token& at);

// The tokens of `text`, which they view, ending in one of Kind::kEnd;
// blanks, comments and backslash-newlines between them skipped, and lines
// whose first token is "#" listed in `directives` (when given; otherwise
// refused). Throws Error at a character no token begins with, a comment,
// a string or a character constant that does not end.
std::vector<Token> Tokenize(std::string_view text,
                            std::vector<Directive>* directives = nullptr);

// The value of `token` when it is a decimal integer constant from 0 to
// `max` without suffix (a leading 0 is octal to C: none); nothing when it
// is not.
std::optional<size_t> DecimalValue(const Token& token, size_t max);

// The bytes a string token's text stands for, its escapes read (\n, \",
// \\, octal and hex); nothing for a token that is no plain string.
std::optional<std::string> StringValue(const Token& token);

// A reader's place in the tokens of a text.
class Tokens {
 public:
  // The tokens of `text`, which must outlive them, and its preprocessor
  // lines. Throws as Tokenize.
  explicit Tokens(std::string_view text) : tokens_(Tokenize(text, &lines_)) {}

  // The token `ahead` of the next one; the end past it.
  const Token& Peek(size_t ahead = 0) const;
  // The next token, passed; the end is never passed.
  const Token& Take();
  // Whether the token `ahead` of the next one is `text` (not a string's).
  bool Is(std::string_view text, size_t ahead = 0) const;
  // Takes the next token if it is `text`; whether it did.
  bool TakeIf(std::string_view text);
  // Takes the next token, `text`, or throws as Fail.
  void Expect(std::string_view text);
  // Passes a balanced group from the next token, which opens it ("(", "["
  // or "{"), to the one that closes it. Throws Error at the end of the
  // text before it closes.
  void SkipGroup();
  // Throws Error "c: LINE:COLUMN: expected EXPECTED, found \"TOKEN\"" (or
  // "found the end") at `at`.
  [[noreturn]] static void Fail(const Token& at, std::string_view expected);

  // The next preprocessor line that stands before the next token or
  // earlier, passed; null when there is none.
  const Directive* NextDirective();
  // Where the reader is, to come back to with Seek (directives passed stay
  // passed).
  size_t position() const { return next_; }
  void Seek(size_t position) { next_ = position; }

 private:
  std::vector<Directive> lines_;
  std::vector<Token> tokens_;
  size_t next_ = 0;
  size_t next_line_ = 0;
};

}  // namespace c

#endif  // LIBCALL_C_TOKEN_H_
