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

// Whether `line`, from its "#", is a #pragma pack.
bool IsPragmaPack(std::string_view line) {
  size_t at = 1;
  auto word = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t start = at;
    while (at < line.size() && IsWordByte(line[at])) ++at;
    return line.substr(start, at - start);
  };
  return word() == "pragma" && word() == "pack";
}

}  // namespace

std::string Where(const Token& at) {
  return "c: " + std::to_string(at.line) + ":" + std::to_string(at.column) +
         ": ";
}

std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t line = 1, line_start = 0;
  size_t i = 0;
  auto fail = [&](std::string_view what) {
    throw Error("c: " + std::to_string(line) + ":" +
                std::to_string(i - line_start + 1) + ": " + std::string(what));
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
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
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
      }
      continue;
    }
    Token token;
    token.line = line;
    token.column = i - line_start + 1;
    size_t start = i;
    if (IsWordStart(c)) {
      token.kind = Token::Kind::kWord;
      while (i < text.size() && IsWordByte(text[i])) ++i;
    } else if (utf8::IsDigit(c)) {
      token.kind = Token::Kind::kNumber;
      while (i < text.size() && IsWordByte(text[i])) ++i;
    } else if (text.substr(i, 3) == "...") {
      token.kind = Token::Kind::kPunct;
      i += 3;
    } else if (std::string_view("*()[]{},;:").find(c) !=
               std::string_view::npos) {
      token.kind = Token::Kind::kPunct;
      ++i;
    } else if (c == '#') {
      fail(IsPragmaPack(text.substr(i))
               ? "a preprocessor line, which this reader does not read: a "
                 "structure is packed by __attribute__((packed))"
               : "a preprocessor line, which this reader does not read");
    } else {
      fail("a character this reader does not know: " +
           std::string(1, c == '"' ? '\'' : c));
    }
    token.text = text.substr(start, i - start);
    tokens.push_back(token);
  }
  Token end;
  end.line = line;
  end.column = i - line_start + 1;
  tokens.push_back(end);
  return tokens;
}

std::optional<size_t> DecimalValue(const Token& token, size_t max) {
  if (token.kind != Token::Kind::kNumber) return std::nullopt;
  if (token.text.size() > 1 && token.text[0] == '0') return std::nullopt;
  size_t value = 0;
  for (char c : token.text) {
    if (!utf8::IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

const Token& Tokens::Peek(size_t ahead) const {
  return tokens_[std::min(next_ + ahead, tokens_.size() - 1)];
}

const Token& Tokens::Take() {
  const Token& token = tokens_[next_];
  if (next_ + 1 < tokens_.size()) ++next_;
  return token;
}

bool Tokens::Is(std::string_view text, size_t ahead) const {
  return Peek(ahead).kind != Token::Kind::kEnd && Peek(ahead).text == text;
}

bool Tokens::TakeIf(std::string_view text) {
  if (!Is(text)) return false;
  Take();
  return true;
}

void Tokens::Expect(std::string_view text) {
  if (!TakeIf(text)) Fail(Peek(), "\"" + std::string(text) + "\"");
}

void Tokens::Fail(const Token& at, std::string_view expected) {
  std::string found = at.kind == Token::Kind::kEnd
                          ? "the end"
                          : "\"" + std::string(at.text) + "\"";
  throw Error(Where(at) + "expected " + std::string(expected) + ", found " +
              found);
}

}  // namespace c
