#include "json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "error.h"

namespace json {
namespace {

// Objects with more members than this get a hash index while being read, so
// that the repeated-key rule stays linear on large hostile inputs.
constexpr size_t kIndexedObjectSize = 16;

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and the start of a multi-byte sequence.
constexpr auto kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

class Reader {
 public:
  Reader(std::string_view text, std::string_view source, Arena* arena)
      : text_(text), source_(source), arena_(arena) {}

  Value ReadDocument() {
    SkipBlanks();
    if (pos_ == text_.size()) Fail("expected a JSON value, found end of text");
    Value v = ReadValue(0);
    SkipBlanks();
    if (pos_ != text_.size()) Fail("unexpected text after the JSON value");
    return v;
  }

 private:
  [[noreturn]] void Fail(std::string_view what) { FailAt(pos_, what); }

  // Line and column count characters (UTF-8 sequences), both from 1; the
  // offset counts characters from 0.
  [[noreturn]] void FailAt(size_t at, std::string_view what) {
    size_t line = 1, column = 1, chars = 0;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      unsigned char c = text_[i];
      if ((c & 0xC0) == 0x80) continue;
      ++chars;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string msg;
    msg.append(source_).append(": invalid JSON: ").append(what);
    msg.append(" at line ").append(std::to_string(line));
    msg.append(", column ").append(std::to_string(column));
    msg.append(" (char ").append(std::to_string(chars)).append(")");
    throw Error(std::move(msg));
  }

  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  // The next byte, or NUL at the end (NUL is never valid where it is asked).
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Value ReadValue(int depth) {
    if (pos_ >= text_.size()) Fail("expected a JSON value, found end of text");
    char c = text_[pos_];
    switch (c) {
      case '{':
        return ReadObject(depth + 1);
      case '[':
        return ReadArray(depth + 1);
      case '"':
        return Value::String(ReadString());
      case 't':
        if (Consume("true")) return Value::Bool(true);
        break;
      case 'f':
        if (Consume("false")) return Value::Bool(false);
        break;
      case 'n':
        if (Consume("null")) return Value();
        break;
      case 'N':
        if (Consume("NaN")) return Value::Double(std::nan(""));
        break;
      case 'I':
        if (Consume("Infinity")) return Value::Double(HUGE_VAL);
        break;
      default:
        if (c == '-' || IsDigit(c)) return ReadNumber();
    }
    Fail("unexpected character " + DescribeCharacter());
  }

  // The character at pos_ as 'c' when printable ASCII, else as U+XXXX; fails
  // on invalid UTF-8 instead.
  std::string DescribeCharacter() {
    unsigned char c = text_[pos_];
    if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
    unsigned cp = c;
    if (c >= 0x80) {
      size_t length = CheckUtf8Sequence();
      cp = c & (0x7F >> length);
      for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (text_[pos_ + i] & 0x3F);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", cp);
    return hex;
  }

  void EnterNesting(int depth) {
    if (depth > kMaxDepth) {
      Fail("arrays and objects nested deeper than " +
           std::to_string(kMaxDepth));
    }
    ++pos_;  // The opening bracket.
    SkipBlanks();
  }

  // Elements gather on a shared stack and move to the arena when the array
  // closes, so each array costs one allocation.
  Value ReadArray(int depth) {
    EnterNesting(depth);
    size_t base = values_.size();
    if (Peek() != ']') {
      for (;;) {
        SkipBlanks();
        Value element = ReadValue(depth);
        values_.push_back(element);
        SkipBlanks();
        char c = Peek();
        ++pos_;
        if (c == ',') continue;
        if (c == ']') break;
        --pos_;
        Fail("expected ',' or ']'");
      }
    } else {
      ++pos_;
    }
    std::span<const Value> elements = arena_->Copy(
        std::span<const Value>(values_.data() + base, values_.size() - base));
    values_.resize(base);
    return Value::Array(elements);
  }

  Value ReadObject(int depth) {
    EnterNesting(depth);
    size_t base = members_.size();
    std::unordered_map<std::string_view, size_t> index;
    if (Peek() != '}') {
      for (;;) {
        SkipBlanks();
        if (Peek() != '"') Fail("expected a string as member name");
        std::string_view key = ReadString();
        SkipBlanks();
        if (Peek() != ':') Fail("expected ':'");
        ++pos_;
        SkipBlanks();
        Value value = ReadValue(depth);
        StoreMember(base, index, key, value);
        SkipBlanks();
        char c = Peek();
        ++pos_;
        if (c == ',') continue;
        if (c == '}') break;
        --pos_;
        Fail("expected ',' or '}'");
      }
    } else {
      ++pos_;
    }
    std::span<const Member> members = arena_->Copy(std::span<const Member>(
        members_.data() + base, members_.size() - base));
    members_.resize(base);
    return Value::Object(members);
  }

  // A repeated key keeps its first position and takes the last value.
  void StoreMember(size_t base,
                   std::unordered_map<std::string_view, size_t>& index,
                   std::string_view key, const Value& value) {
    size_t count = members_.size() - base;
    if (count < kIndexedObjectSize) {
      for (size_t i = base; i < members_.size(); ++i) {
        if (members_[i].key == key) {
          members_[i].value = value;
          return;
        }
      }
      members_.push_back(Member{key, value});
      return;
    }
    if (index.empty()) {
      for (size_t i = base; i < members_.size(); ++i) {
        index.emplace(members_[i].key, i);
      }
    }
    auto [it, inserted] = index.emplace(key, members_.size());
    if (inserted) {
      members_.push_back(Member{key, value});
    } else {
      members_[it->second].value = value;
    }
  }

  Value ReadNumber() {
    size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) {
      ++pos_;
      if (Consume("Infinity")) return Value::Double(-HUGE_VAL);
    }
    size_t digits_start = pos_;
    if (!IsDigit(Peek())) Fail("expected a digit");
    uint64_t magnitude = 0;
    bool big = false;
    if (text_[pos_] == '0') {
      ++pos_;
      if (IsDigit(Peek())) Fail("leading zeros are not allowed");
    } else {
      while (IsDigit(Peek())) {
        uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) big = true;
        magnitude = magnitude * 10 + digit;
        ++pos_;
      }
    }
    size_t int_end = pos_;
    bool is_double = false;
    if (Peek() == '.') {
      ++pos_;
      if (!IsDigit(Peek())) Fail("expected a digit after the decimal point");
      SkipDigits();
      is_double = true;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) Fail("expected a digit in the exponent");
      SkipDigits();
      is_double = true;
    }
    if (is_double) {
      return Value::Double(ParseDouble(text_.substr(start, pos_ - start)));
    }
    if (big) {
      return Value::BigInteger(
          negative, text_.substr(digits_start, int_end - digits_start));
    }
    return Value::Integer(negative, magnitude);
  }

  // Correctly rounded; beyond the double range gives an infinity of the
  // sign, below it a zero of the sign.
  static double ParseDouble(std::string_view number) {
    double d = 0;
    auto [ptr, ec] =
        std::from_chars(number.data(), number.data() + number.size(), d);
    if (ec == std::errc()) return d;
    bool negative = number[0] == '-';
    double magnitude = DecimalExponent(number) > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
  }

  // The power of ten of the first non-zero digit of a number that from_chars
  // found out of range (so it has one). Positive means a large magnitude.
  static long long DecimalExponent(std::string_view number) {
    long long first_nonzero = -1, point = -1, index = 0;
    size_t i = number[0] == '-' ? 1 : 0;
    for (; i < number.size(); ++i) {
      char c = number[i];
      if (c == '.') {
        point = index;
        continue;
      }
      if (c == 'e' || c == 'E') break;
      if (c != '0' && first_nonzero < 0) first_nonzero = index;
      ++index;
    }
    if (point < 0) point = index;
    long long exponent = 0;
    if (i < number.size()) {
      ++i;
      bool negative_exponent = number[i] == '-';
      if (number[i] == '-' || number[i] == '+') ++i;
      for (; i < number.size(); ++i) {
        // Saturate: anything this large is decided already.
        if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
      }
      if (negative_exponent) exponent = -exponent;
    }
    return exponent + point - first_nonzero;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  void SkipDigits() {
    while (IsDigit(Peek())) ++pos_;
  }

  // Checks the UTF-8 sequence at pos_ and returns its length; fails naming
  // the position for invalid bytes, overlong forms and encoded surrogates.
  size_t CheckUtf8Sequence() {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
    size_t left = text_.size() - pos_;
    unsigned char b0 = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // Range of the second byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      FailInvalidUtf8(b0);
    }
    for (size_t i = 1; i < length; ++i) {
      if (i >= left) Fail("truncated UTF-8 sequence");
      unsigned char b = p[i];
      unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
      if (b < lo || b > hi) FailInvalidUtf8(b);
    }
    return length;
  }

  [[noreturn]] void FailInvalidUtf8(unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    std::string what = "invalid UTF-8 byte 0x";
    what.push_back(kHex[byte >> 4]);
    what.push_back(kHex[byte & 15]);
    Fail(what);
  }

  unsigned ReadHex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) Fail("truncated \\u escape");
      char c = text_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        Fail("expected a hexadecimal digit in \\u escape");
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  static void AppendCodePoint(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads a string at the opening quote. Without escapes the result is a
  // view of the text itself; with them, a decoded copy in the arena.
  std::string_view ReadString() {
    ++pos_;  // The opening quote.
    size_t start = pos_;
    bool escaped = false;
    decoded_.clear();
    for (;;) {
      size_t run = pos_;
      while (pos_ < text_.size() &&
             !kStringStops[static_cast<unsigned char>(text_[pos_])]) {
        ++pos_;
      }
      if (pos_ >= text_.size()) Fail("unterminated string");
      unsigned char c = text_[pos_];
      if (c >= 0x80) {
        pos_ += CheckUtf8Sequence();
        if (escaped) decoded_.append(text_.data() + run, pos_ - run);
        continue;
      }
      if (escaped) decoded_.append(text_.data() + run, pos_ - run);
      if (c == '"') {
        ++pos_;
        if (!escaped) return text_.substr(start, pos_ - 1 - start);
        return arena_->CopyText(decoded_);
      }
      if (c != '\\') {
        Fail("raw control character " + DescribeCharacter() + " in string");
      }
      if (!escaped) {
        escaped = true;
        decoded_.assign(text_.data() + start, pos_ - start);
      }
      ReadEscape();
    }
  }

  // At a backslash: appends what the escape stands for to decoded_.
  void ReadEscape() {
    ++pos_;
    if (pos_ >= text_.size()) Fail("unterminated string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        decoded_.push_back(e);
        return;
      case 'b':
        decoded_.push_back('\b');
        return;
      case 'f':
        decoded_.push_back('\f');
        return;
      case 'n':
        decoded_.push_back('\n');
        return;
      case 'r':
        decoded_.push_back('\r');
        return;
      case 't':
        decoded_.push_back('\t');
        return;
      case 'u':
        AppendCodePoint(ReadEscapedCodePoint(), &decoded_);
        return;
      default:
        --pos_;
        Fail(std::string("invalid escape '\\") + e + "'");
    }
  }

  // After "\u": one code point, joining a high and a low surrogate escape;
  // a lone surrogate is returned as itself.
  unsigned ReadEscapedCodePoint() {
    unsigned unit = ReadHex4();
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (text_.substr(pos_, 2) != "\\u") return unit;
    size_t saved = pos_;
    pos_ += 2;
    unsigned next = ReadHex4();
    if (next >= 0xDC00 && next <= 0xDFFF) {
      return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    }
    pos_ = saved;  // Not a pair: the next escape stands on its own.
    return unit;
  }

  std::string_view text_;
  std::string_view source_;
  Arena* arena_;
  size_t pos_ = 0;
  std::vector<Value> values_;    // Elements of the arrays being read.
  std::vector<Member> members_;  // Members of the objects being read.
  std::string decoded_;          // The string being decoded.
};

}  // namespace

Value Parse(std::string_view text, std::string_view source, Arena* arena) {
  return Reader(text, source, arena).ReadDocument();
}

}  // namespace json
