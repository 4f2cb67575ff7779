/*
 * Splits C text into tokens with their line and column, and walks over the result. Tokenize makes
 * one pass, dropping blanks and comments, setting preprocessor lines aside as directives and
 * closing the list with an end token. Tokens then moves an index over that list: Peek and Is look,
 * Take, TakeIf, Expect and SkipGroup advance, and Fail throws an Error placed at a token. The end
 * token must be there, since Peek and Take stop at the last element instead of checking for an
 * empty list. Directives are handed out by NextDirective once the index has reached the place
 * where they stood.
 */
#include "c_token.h"

#include <algorithm>

#include "error.h"
#include "utf8.h"

namespace c {
namespace {

bool IsWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsWordByte(char c) { return IsWordStart(c) || utf8::IsDigit(c); }

// C's punctuators of more than one character, the longest first (in fixed
// room, not as pointers, which every start of the program would relocate).
constexpr char kLongPunctuators[][4] = {
    "...", "<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
    "&&",  "||",  "*=",  "/=", "%=", "+=", "-=", "&=", "^=", "|=", "##"};
// '#' is missing on purpose of the scan below: one that doesn't begin a line is an error, unless
// it is half of "##".
constexpr std::string_view kPunctuators = "*()[]{},;:?~!%^&-+=<>/|.";

// The prefixes a string or a character constant may have.
bool IsQuotePrefix(std::string_view word) {
  return word == "L" || word == "u" || word == "U" || word == "u8";
}

// Past a string or a character constant whose opening quote `quote` is
// at `*i`; at one that does not end, `fail` at `start`.
template <typename Fail>
void SkipQuoted(std::string_view text, char quote, size_t start, size_t* i,
                Fail fail) {
  // Steps over the opening quote, so that the loop doesn't take it for the closing one.
  ++*i;
  while (*i < text.size() && text[*i] != quote && text[*i] != '\n') {
    *i += text[*i] == '\\' ? 2 : 1;
  }
  if (*i >= text.size() || text[*i] != quote) {
    *i = start;
    // `fail` must throw, and it computes the column from the caller's index, which is why `*i` is
    // set back first: the error then points at the literal's start, prefix included.
    fail("a string or a character that does not end");
  }
  ++*i;
}

}  // namespace

std::string Where(const Token& at) {
  return "c: " + std::to_string(at.line) + ":" + std::to_string(at.column) +
         ": ";
}

std::vector<Token> Tokenize(std::string_view text,
                            std::vector<Directive>* directives) {
  std::vector<Token> tokens;
  // Columns count bytes from 1: a token at index 7 of a line that starts at index 4 is in column
  // 4.
  size_t line = 1, line_start = 0;
  size_t i = 0;
  bool line_begun = false;  // Whether a token stands on this line before.
  auto fail = [&](std::string_view what) {
    throw Error("c: " + std::to_string(line) + ":" +
                std::to_string(i - line_start + 1) + ": " + std::string(what));
  };
  // `at` is the index of the newline itself, so the next line starts one past it.
  auto newline = [&](size_t at) {
    ++line;
    line_start = at + 1;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      newline(i++);
      line_begun = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '\\' &&
        (text.substr(i + 1, 1) == "\n" || text.substr(i + 1, 2) == "\r\n")) {
      // Moves to the newline, past a carriage return if there is one. `line_begun` stays as it
      // was, because the joined lines are one line to C.
      i += text[i + 1] == '\r' ? 2 : 1;
      newline(i++);
      continue;
    }
    if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) fail("a comment that does not end");
      for (; i < end + 2; ++i) {
        // Only the position moves on; `line_begun` is kept, so a '#' after "int" and a comment of
        // several lines doesn't start a directive.
        if (text[i] == '\n') newline(i);
      }
      continue;
    }
    if (c == '#' && !line_begun) {
      if (directives == nullptr) {
        fail("a preprocessor line, which this reader does not read");
      }
      // To the line's end, past backslash-newlines.
      Directive directive;
      directive.line = line;
      // The number of tokens read so far, which is the index the next one will have. NextDirective
      // compares it with its own place.
      directive.before = tokens.size();
      size_t start = ++i;
      while (i < text.size() && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
          // The index moves onto the newline here and past it below, so the loop's test doesn't
          // see it and the directive goes on. Its text keeps the backslash and the newline.
          newline(++i);
        }
        ++i;
      }
      directive.text = text.substr(start, i - start);
      directives->push_back(directive);
      continue;
    }
    line_begun = true;
    Token token;
    token.line = line;
    token.column = i - line_start + 1;
    size_t start = i;
    if (IsWordStart(c)) {
      token.kind = Token::Kind::kWord;
      while (i < text.size() && IsWordByte(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'') &&
          IsQuotePrefix(text.substr(start, i - start))) {
        // Marks the word as a literal's prefix: `c` was a letter until now, so it can equal the
        // quote at `i` further down only if it was set here.
        c = text[i];
      }
    } else if (utf8::IsDigit(c) || (c == '.' && i + 1 < text.size() &&
                                    utf8::IsDigit(text[i + 1]))) {
      // A preprocessing number: digits, letters, dots and signed exponents.
      token.kind = Token::Kind::kNumber;
      // The first byte is known to belong, and taking it now means that text[i - 1] below lies
      // within the number.
      ++i;
      while (i < text.size()) {
        char d = text[i];
        // A sign belongs only straight after an exponent's letter: "1e+5" is one token, while
        // "1+5" is three.
        if ((d == '+' || d == '-') &&
            (text[i - 1] == 'e' || text[i - 1] == 'E' || text[i - 1] == 'p' ||
             text[i - 1] == 'P')) {
          ++i;
        } else if (IsWordByte(d) || d == '.') {
          ++i;
        } else {
          break;
        }
      }
    }
    // kEnd is a new token's kind, and here it means that neither a word nor a number was found.
    if (token.kind == Token::Kind::kEnd && (c == '"' || c == '\'')) {
      // A string or a character constant, to its closing quote.
      token.kind = c == '"' ? Token::Kind::kString : Token::Kind::kChar;
      SkipQuoted(text, c, start, &i, fail);
    } else if (token.kind == Token::Kind::kWord && i < text.size() &&
               (text[i] == '"' || text[i] == '\'') && c == text[i]) {
      // A prefixed one: L"x", u8"x".
      token.kind = c == '"' ? Token::Kind::kString : Token::Kind::kChar;
      SkipQuoted(text, c, start, &i, fail);
    } else if (token.kind == Token::Kind::kEnd) {
      token.kind = Token::Kind::kPunct;
      // A longer punctuator's second byte is one of these: most are one
      // byte, told so without a search.
      if (i + 1 < text.size() &&
          std::string_view("<>=-+&|.#").find(text[i + 1]) !=
              std::string_view::npos) {
        // The first match wins, so the order of the table matters: ">>=" has to be tried before
        // ">>", or it would be split in two.
        for (std::string_view p : kLongPunctuators) {
          if (text.substr(i, p.size()) == p) {
            i += p.size();
            break;
          }
        }
      }
      // No longer punctuator matched, as with the first dot of "..", so the byte has to stand
      // alone.
      if (i == start) {
        if (kPunctuators.find(c) == std::string_view::npos) {
          fail("a character this reader does not know: " +
               std::string(1, c == '"' ? '\'' : c));
        }
        ++i;
      }
    }
    token.text = text.substr(start, i - start);
    tokens.push_back(token);
  }
  // Added for an empty text too, so the list has at least one element.
  Token end;
  end.line = line;
  end.column = i - line_start + 1;
  tokens.push_back(end);
  return tokens;
}

std::optional<size_t> DecimalValue(const Token& token, size_t max) {
  if (token.kind != Token::Kind::kNumber) return std::nullopt;
  // A leading 0 would make the number octal or hexadecimal, so "010" is refused and not read as
  // 10; "0" alone passes.
  if (token.text.size() > 1 && token.text[0] == '0') return std::nullopt;
  size_t value = 0;
  for (char c : token.text) {
    if (!utf8::IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
    // Tested after each digit, so a long number stops early: with a `max` of 64, "640" gives 6,
    // then 64, then 640 and is refused.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::string> StringValue(const Token& token) {
  // A prefixed string such as L"x" begins with its prefix and not with a quote, and has no value
  // here.
  if (token.kind != Token::Kind::kString || token.text.front() != '"') {
    return std::nullopt;
  }
  std::string_view inside = token.text.substr(1, token.text.size() - 2);
  std::string bytes;
  for (size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    // There is a byte after the backslash: the scan in SkipQuoted steps over escapes in pairs, so
    // a closing quote is not an escaped one.
    char e = inside[++i];
    auto digit = [](char d, int base) -> int {
      int v = d >= '0' && d <= '9'   ? d - '0'
              : d >= 'a' && d <= 'f' ? d - 'a' + 10
              : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                     : 99;
      // 99 is above both bases in use, so a byte that is no digit gives -1, as does '8' in base 8.
      return v < base ? v : -1;
    };
    if (e >= '0' && e <= '7') {
      int value = 0;
      for (int n = 0; n < 3 && i < inside.size() && digit(inside[i], 8) >= 0;
           ++n) {
        value = value * 8 + digit(inside[i++], 8);
      }
      // The digits' loop ends one past the last digit, and the outer loop adds one more. "\101"
      // takes three digits, 1 * 64 + 0 * 8 + 1 = 65, which is "A".
      --i;
      bytes += static_cast<char>(value);
    } else if (e == 'x') {
      int value = 0;
      // Looks one byte ahead, so `i` ends on the last digit and needs no step back. Unlike an
      // octal escape, this one has no limit on its digits.
      while (i + 1 < inside.size() && digit(inside[i + 1], 16) >= 0) {
        value = value * 16 + digit(inside[++i], 16);
      }
      bytes += static_cast<char>(value);
    } else {
      // The two strings pair up by position. An escape not among them, such as a quote or a
      // backslash, stands for the byte itself.
      const std::string_view from = "ntrabfv", to = "\n\t\r\a\b\f\v";
      size_t at = from.find(e);
      bytes += at != std::string_view::npos ? to[at] : e;
    }
  }
  return bytes;
}

const Token& Tokens::Peek(size_t ahead) const {
  // Looking past the end gives the end token, so callers may look ahead without checking how much
  // is left.
  return tokens_[std::min(next_ + ahead, tokens_.size() - 1)];
}

const Token& Tokens::Take() {
  const Token& token = tokens_[next_];
  // The end token is returned again and again but not passed, so a loop over tokens has to test
  // for kEnd.
  if (next_ + 1 < tokens_.size()) ++next_;
  return token;
}

bool Tokens::Is(std::string_view text, size_t ahead) const {
  const Token& token = Peek(ahead);
  // Strings and character constants are left out, and so is the end token, whose text is no word
  // to match.
  return (token.kind == Token::Kind::kWord ||
          token.kind == Token::Kind::kPunct ||
          token.kind == Token::Kind::kNumber) &&
         token.text == text;
}

bool Tokens::TakeIf(std::string_view text) {
  if (!Is(text)) return false;
  Take();
  return true;
}

void Tokens::Expect(std::string_view text) {
  if (!TakeIf(text)) Fail(Peek(), "\"" + std::string(text) + "\"");
}

void Tokens::SkipGroup() {
  // The caller must stand at an opening bracket. The reference stays good while the group is
  // skipped, since taking tokens moves only the index.
  const Token& open = Take();
  std::vector<char> closers;
  auto closer = [](std::string_view t) {
    return t == "(" ? ')' : t == "[" ? ']' : t == "{" ? '}' : '\0';
  };
  // The closers still owed, innermost last. For "( [ ] )" it holds ")", then ")" and "]", then ")"
  // again, and the group ends when it is empty.
  closers.push_back(closer(open.text));
  while (!closers.empty()) {
    const Token& token = Peek();
    if (token.kind == Token::Kind::kEnd) {
      Fail(token, "\"" + std::string(1, closers.back()) + "\" to close \"" +
                      std::string(open.text) + "\" of " +
                      std::to_string(open.line) + ":" +
                      std::to_string(open.column));
    }
    Take();
    // A bracket inside a string or a character constant is part of that token and doesn't count.
    if (token.kind != Token::Kind::kPunct) continue;
    if (char c = closer(token.text)) {
      closers.push_back(c);
    } else if (token.text.size() == 1 &&
               (token.text[0] == ')' || token.text[0] == ']' ||
                token.text[0] == '}')) {
      // Brackets must close in order: in "( [ )" the last token fails, with "]" expected.
      if (token.text[0] != closers.back()) {
        Fail(token, "\"" + std::string(1, closers.back()) + "\"");
      }
      closers.pop_back();
    }
  }
}

void Tokens::Fail(const Token& at, std::string_view expected) {
  std::string found = at.kind == Token::Kind::kEnd
                          ? "the end"
                          : "\"" + std::string(at.text) + "\"";
  throw Error(Where(at) + "expected " + std::string(expected) + ", found " +
              found);
}

const Directive* Tokens::NextDirective() {
  // A directive is held back until the tokens before it are taken: one with `before` 5 comes out
  // once the index is at least 5. One after the last token is reached as well, since the index can
  // get to the end token.
  if (next_line_ >= lines_.size() || lines_[next_line_].before > next_) {
    return nullptr;
  }
  // Each call hands out one directive, so several in a row take repeated calls until null.
  return &lines_[next_line_++];
}

}  // namespace c
