#include "json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decimal.h"
#include "error.h"

namespace json {
namespace {

// Objects with more members than this get a hash index while being read, so
// that the repeated-key rule stays linear on large hostile inputs.
constexpr size_t kIndexedObjectSize = 16;

// The reader works on a copy of the text followed by this many NUL bytes, so
// that it can look at the next byte, or the next eight, without bounds
// checks: a NUL stops every scan, and only then is the end checked.
constexpr size_t kPadding = 8;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Marks the bytes of `word` that end a plain run inside a string: the
// quote, the backslash, control characters (NUL included) and bytes from
// 0x80. The lowest marked byte is exact; the marks above it may not be.
uint64_t StringStops(uint64_t word) {
  auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  uint64_t quotes = zero_bytes(word ^ (kOnes * '"'));
  uint64_t backslashes = zero_bytes(word ^ (kOnes * '\\'));
  uint64_t controls = (word - kOnes * 0x20) & ~word & kHighBits;
  return quotes | backslashes | controls | (word & kHighBits);
}

// A growable stack of trivially copyable items whose push stays inline.
template <typename T>
class Stack {
 public:
  size_t size() const { return size_; }
  void Push(const T& item) {
    if (size_ == capacity_) Grow();
    items_[size_++] = item;
  }
  std::span<const T> From(size_t base) const {
    return {items_.get() + base, size_ - base};
  }
  T& operator[](size_t i) { return items_[i]; }
  void Truncate(size_t size) { size_ = size; }

 private:
  void Grow() {
    capacity_ = capacity_ == 0 ? 16 : capacity_ * 2;
    std::unique_ptr<T[]> grown(new T[capacity_]);
    std::copy(items_.get(), items_.get() + size_, grown.get());
    items_ = std::move(grown);
  }

  std::unique_ptr<T[]> items_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The same stops, a byte at a time, for the rare part of a string.
constexpr auto kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
 public:
  Reader(std::string_view text, std::string_view source, Arena* arena)
      : source_(source), arena_(arena) {
    char* copy = static_cast<char*>(arena->Allocate(text.size() + kPadding));
    std::memcpy(copy, text.data(), text.size());
    std::memset(copy + text.size(), 0, kPadding);
    begin_ = p_ = copy;
    end_ = copy + text.size();
  }

  Value ReadDocument() {
    SkipBlanks();
    Value v = ReadValue(0);
    SkipBlanks();
    if (p_ != end_) Fail("unexpected text after the JSON value");
    return v;
  }

 private:
  // Fails naming `what` and the place of p_: line and column count
  // characters (UTF-8 sequences) from 1, the offset counts them from 0.
  [[noreturn]] void Fail(std::string_view what) {
    size_t line = 1, column = 1, chars = 0;
    for (const char* c = begin_; c < p_ && c < end_; ++c) {
      if ((*c & 0xC0) == 0x80) continue;
      ++chars;
      if (*c == '\n') {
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

  void SkipBlanks() {
    while (IsBlank(*p_)) ++p_;
  }

  // Takes `word` if the text goes on with it. The padding makes the
  // comparison safe near the end, and a NUL never matches a letter.
  template <size_t N>
  bool Consume(const char (&word)[N]) {
    static_assert(N - 1 <= kPadding);
    if (std::memcmp(p_, word, N - 1) != 0) return false;
    p_ += N - 1;
    return true;
  }

  Value ReadValue(int depth) {
    switch (*p_) {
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
        if (*p_ == '-' || IsDigit(*p_)) return ReadNumber();
    }
    if (p_ == end_) Fail("expected a JSON value, found end of text");
    Fail("unexpected character " + DescribeCharacter());
  }

  // The character at p_ as 'c' when printable ASCII, else as U+XXXX; fails
  // on invalid UTF-8 instead.
  std::string DescribeCharacter() {
    unsigned char c = *p_;
    if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
    unsigned cp = c;
    if (c >= 0x80) {
      size_t length = CheckUtf8Sequence();
      cp = c & (0x7F >> length);
      for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (p_[i] & 0x3F);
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
    ++p_;  // The opening bracket.
    SkipBlanks();
  }

  // After an element or a member: true past a comma, false past `close`.
  bool MoreItems(char close, std::string_view expected) {
    SkipBlanks();
    if (*p_ == ',') {
      ++p_;
      SkipBlanks();
      return true;
    }
    if (*p_ != close) Fail(expected);
    ++p_;
    return false;
  }

  // Elements gather on a shared stack and move to the arena when the array
  // closes, so each array costs one allocation.
  Value ReadArray(int depth) {
    EnterNesting(depth);
    size_t base = values_.size();
    if (*p_ == ']') {
      ++p_;
      return Value::Array({});
    }
    do {
      values_.Push(ReadValue(depth));
    } while (MoreItems(']', "expected ',' or ']'"));
    std::span<const Value> elements = arena_->Copy(values_.From(base));
    values_.Truncate(base);
    return Value::Array(elements);
  }

  Value ReadObject(int depth) {
    EnterNesting(depth);
    size_t base = members_.size();
    if (*p_ == '}') {
      ++p_;
      return Value::Object({});
    }
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;
    do {
      if (*p_ != '"') Fail("expected a string as member name");
      std::string_view key = ReadString();
      SkipBlanks();
      if (*p_ != ':') Fail("expected ':'");
      ++p_;
      SkipBlanks();
      StoreMember(base, index, key, ReadValue(depth));
    } while (MoreItems('}', "expected ',' or '}'"));
    std::span<const Member> members = arena_->Copy(members_.From(base));
    members_.Truncate(base);
    return Value::Object(members);
  }

  // A repeated key keeps its first position and takes the last value.
  void StoreMember(
      size_t base,
      std::unique_ptr<std::unordered_map<std::string_view, size_t>>& index,
      std::string_view key, const Value& value) {
    if (index == nullptr) {
      for (size_t i = base; i < members_.size(); ++i) {
        if (members_[i].key == key) {
          members_[i].value = value;
          return;
        }
      }
      members_.Push(Member{key, value});
      if (members_.size() - base > kIndexedObjectSize) {
        index =
            std::make_unique<std::unordered_map<std::string_view, size_t>>();
        for (size_t i = base; i < members_.size(); ++i) {
          index->emplace(members_[i].key, i);
        }
      }
      return;
    }
    auto [it, inserted] = index->emplace(key, members_.size());
    if (inserted) {
      members_.Push(Member{key, value});
    } else {
      members_[it->second].value = value;
    }
  }

  Value ReadNumber() {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (Consume("Infinity")) return Value::Double(-HUGE_VAL);
    }
    const char* digits = p_;
    if (!IsDigit(*p_)) Fail("expected a digit");
    uint64_t magnitude = 0;
    bool big = false;
    if (*p_ == '0') {
      ++p_;
      if (IsDigit(*p_)) Fail("leading zeros are not allowed");
    } else {
      for (; IsDigit(*p_); ++p_) {
        uint64_t digit = static_cast<uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) big = true;
        magnitude = magnitude * 10 + digit;
      }
    }
    const char* digits_end = p_;
    bool is_double = false;
    if (*p_ == '.') {
      ++p_;
      if (!IsDigit(*p_)) Fail("expected a digit after the decimal point");
      SkipDigits();
      is_double = true;
    }
    if (*p_ == 'e' || *p_ == 'E') {
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (!IsDigit(*p_)) Fail("expected a digit in the exponent");
      SkipDigits();
      is_double = true;
    }
    if (is_double) {
      return Value::Double(
          decimal::ParseDouble(std::string_view(start, p_ - start)));
    }
    if (big) {
      return Value::BigInteger(negative,
                               std::string_view(digits, digits_end - digits));
    }
    return Value::Integer(negative, magnitude);
  }

  void SkipDigits() {
    while (IsDigit(*p_)) ++p_;
  }

  // Checks the UTF-8 sequence at p_ and returns its length; fails naming its
  // place for invalid bytes, overlong forms and encoded surrogates.
  size_t CheckUtf8Sequence() {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(p_);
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
      // The padding NUL ends a truncated sequence.
      if (p_ + i >= end_) Fail("truncated UTF-8 sequence");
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

  // Reads a string at the opening quote. Without escapes the result is a
  // view of the copied text; with them, a decoded copy in the arena. The
  // common case, plain ASCII up to the closing quote, stays inline.
  [[gnu::always_inline]] std::string_view ReadString() {
    const char* start = ++p_;  // After the opening quote.
    for (;;) {
      uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      uint64_t stops = StringStops(word);
      if (stops != 0) {
        p_ += std::countr_zero(stops) / 8;
        break;
      }
      p_ += 8;
    }
    if (*p_ == '"') return std::string_view(start, p_++ - start);
    return ReadStringRest(start);
  }

  // The rest of a string that holds an escape, a multi-byte sequence or a
  // fault; p_ is at the first such byte.
  std::string_view ReadStringRest(const char* start) {
    bool escaped = false;
    for (;;) {
      const char* run = p_;
      while (!kStringStops[static_cast<unsigned char>(*p_)]) ++p_;
      unsigned char c = *p_;
      if (c >= 0x80) {
        p_ += CheckUtf8Sequence();
        if (escaped) decoded_.append(run, p_ - run);
        continue;
      }
      if (escaped) decoded_.append(run, p_ - run);
      if (c == '"') {
        ++p_;
        if (!escaped) return std::string_view(start, p_ - 1 - start);
        return arena_->CopyText(decoded_);
      }
      if (p_ == end_) Fail("unterminated string");
      if (c != '\\') {
        Fail("raw control character " + DescribeCharacter() + " in string");
      }
      if (!escaped) {
        escaped = true;
        decoded_.assign(start, p_ - start);
      }
      ReadEscape();
    }
  }

  // At a backslash: appends what the escape stands for to decoded_.
  void ReadEscape() {
    ++p_;
    if (p_ == end_) Fail("unterminated string");
    char e = *p_++;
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
        --p_;
        Fail(std::string("invalid escape '\\") + e + "'");
    }
  }

  // After "\u": one code point, joining a high and a low surrogate escape;
  // a lone surrogate is returned as itself.
  unsigned ReadEscapedCodePoint() {
    unsigned unit = ReadHex4();
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (p_[0] != '\\' || p_[1] != 'u') return unit;
    const char* saved = p_;
    p_ += 2;
    unsigned next = ReadHex4();
    if (next >= 0xDC00 && next <= 0xDFFF) {
      return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    }
    p_ = saved;  // Not a pair: the next escape stands on its own.
    return unit;
  }

  unsigned ReadHex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      char c = *p_;
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else if (p_ == end_) {
        Fail("truncated \\u escape");
      } else {
        Fail("expected a hexadecimal digit in \\u escape");
      }
      v = v * 16 + d;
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

  std::string_view source_;
  Arena* arena_;
  const char* begin_;
  const char* end_;
  const char* p_;
  Stack<Value> values_;    // Elements of the arrays being read.
  Stack<Member> members_;  // Members of the objects being read.
  std::string decoded_;    // The string being decoded.
};

}  // namespace

Value Parse(std::string_view text, std::string_view source, Arena* arena) {
  return Reader(text, source, arena).ReadDocument();
}

}  // namespace json
