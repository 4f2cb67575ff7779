#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "error.h"

namespace json {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Integer(int64_t i) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
  return IntegerText(std::string(buf, end));
}

Value Value::Unsigned(uint64_t u) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, u).ptr;
  return IntegerText(std::string(buf, end));
}

Value Value::IntegerText(std::string canonical) {
  Value v;
  v.kind_ = Kind::kInteger;
  v.text_ = std::move(canonical);
  return v;
}

Value Value::Double(double d) {
  Value v;
  v.kind_ = Kind::kDouble;
  v.double_ = d;
  return v;
}

Value Value::String(std::string wtf8) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(wtf8);
  return v;
}

Value Value::MakeArray(Array elements) {
  Value v;
  v.kind_ = Kind::kArray;
  v.array_ = std::move(elements);
  return v;
}

Value Value::MakeObject(Object members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.object_ = std::move(members);
  return v;
}

const Value* Value::Find(std::string_view key) const {
  for (const Member& m : object_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void Value::Append(Value element) { array_.push_back(std::move(element)); }

void Value::Set(std::string key, Value value) {
  for (Member& m : object_) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  object_.push_back(Member{std::move(key), std::move(value)});
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return bool_;
    case Kind::kInteger:
      return text_ != "0";
    case Kind::kDouble:
      return double_ != 0;  // NaN != 0 holds, so NaN is true.
    case Kind::kString:
      return !text_.empty();
    case Kind::kArray:
      return !array_.empty();
    case Kind::kObject:
      return !object_.empty();
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return bool_ == other.bool_;
    case Kind::kDouble:
      return std::memcmp(&double_, &other.double_, sizeof double_) == 0;
    case Kind::kInteger:
    case Kind::kString:
      return text_ == other.text_;
    case Kind::kArray:
      return array_ == other.array_;
    case Kind::kObject:
      return object_ == other.object_;
  }
  return false;
}

namespace {

// Objects with more members than this get a hash index while being read, so
// that the duplicate-key rule stays linear on large hostile inputs.
constexpr size_t kIndexedObjectSize = 16;

class Reader {
 public:
  Reader(std::string_view text, std::string_view source)
      : text_(text), source_(source) {}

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

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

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
        if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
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

  Value ReadArray(int depth) {
    EnterNesting(depth);
    Value::Array elements;
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return Value::MakeArray(std::move(elements));
    }
    for (;;) {
      SkipBlanks();
      elements.push_back(ReadValue(depth));
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return Value::MakeArray(std::move(elements));
      }
      Fail("expected ',' or ']'");
    }
  }

  Value ReadObject(int depth) {
    EnterNesting(depth);
    Value::Object members;
    std::unordered_map<std::string, size_t> index;
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return Value::MakeObject(std::move(members));
    }
    for (;;) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') {
        Fail("expected a string as member name");
      }
      std::string key = ReadString();
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') Fail("expected ':'");
      ++pos_;
      SkipBlanks();
      Value value = ReadValue(depth);
      StoreMember(members, index, std::move(key), std::move(value));
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return Value::MakeObject(std::move(members));
      }
      Fail("expected ',' or '}'");
    }
  }

  // A repeated key keeps its first position and takes the last value.
  static void StoreMember(Value::Object& members,
                          std::unordered_map<std::string, size_t>& index,
                          std::string key, Value value) {
    if (index.empty() && members.size() >= kIndexedObjectSize) {
      for (size_t i = 0; i < members.size(); ++i)
        index.emplace(members[i].key, i);
    }
    if (!index.empty()) {
      auto [it, inserted] = index.emplace(key, members.size());
      if (inserted) {
        members.push_back(Member{std::move(key), std::move(value)});
      } else {
        members[it->second].value = std::move(value);
      }
      return;
    }
    for (Member& m : members) {
      if (m.key == key) {
        m.value = std::move(value);
        return;
      }
    }
    members.push_back(Member{std::move(key), std::move(value)});
  }

  Value ReadNumber() {
    size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) {
      ++pos_;
      if (Consume("Infinity")) return Value::Double(-HUGE_VAL);
    }
    size_t digits_start = pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
      Fail("expected a digit");
    }
    if (text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && IsDigit(text_[pos_])) {
        Fail("leading zeros are not allowed");
      }
    } else {
      SkipDigits();
    }
    size_t int_end = pos_;
    bool is_double = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
        Fail("expected a digit after the decimal point");
      }
      SkipDigits();
      is_double = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
        Fail("expected a digit in the exponent");
      }
      SkipDigits();
      is_double = true;
    }
    if (!is_double) {
      std::string_view digits =
          text_.substr(digits_start, int_end - digits_start);
      if (digits == "0") return Value::IntegerText("0");
      std::string canonical;
      canonical.reserve(digits.size() + 1);
      if (negative) canonical.push_back('-');
      canonical.append(digits);
      return Value::IntegerText(std::move(canonical));
    }
    return Value::Double(ParseDouble(text_.substr(start, pos_ - start)));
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
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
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

  std::string ReadString() {
    ++pos_;  // The opening quote.
    std::string out;
    for (;;) {
      size_t run = pos_;
      while (pos_ < text_.size()) {
        unsigned char c = text_[pos_];
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
        } else {
          pos_ += CheckUtf8Sequence();
        }
      }
      out.append(text_.data() + run, pos_ - run);
      if (pos_ >= text_.size()) Fail("unterminated string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\')
        Fail("raw control character " + DescribeCharacter() + " in string");
      ++pos_;
      if (pos_ >= text_.size()) Fail("unterminated string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          AppendCodePoint(ReadEscapedCodePoint(), &out);
          break;
        default:
          --pos_;
          Fail(std::string("invalid escape '\\") + e + "'");
      }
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
  size_t pos_ = 0;
};

}  // namespace

Value Parse(std::string_view text, std::string_view source) {
  return Reader(text, source).ReadDocument();
}

}  // namespace json

namespace json {
namespace {

// The length of the WTF-8 sequence at `p` (a lone surrogate counts as
// valid), storing its code point; 0 for an invalid or truncated sequence.
size_t DecodeWtf8(const unsigned char* p, size_t left, unsigned* cp) {
  unsigned char b0 = p[0];
  size_t length;
  unsigned min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    *cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    *cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    *cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (p[k] & 0x3F);
  }
  return *cp >= min && *cp <= 0x10FFFF ? length : 0;
}

void AppendEscapedString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  auto append_unit = [out](unsigned unit) {
    char esc[6] = {'\\',
                   'u',
                   kHex[(unit >> 12) & 15],
                   kHex[(unit >> 8) & 15],
                   kHex[(unit >> 4) & 15],
                   kHex[unit & 15]};
    out->append(esc, 6);
  };
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      size_t run = i;
      while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' &&
             p[i] != '\\')
        ++i;
      out->append(s.data() + run, i - run);
      continue;
    }
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        default:
          append_unit(c);
      }
      continue;
    }
    unsigned cp;
    size_t length = DecodeWtf8(p + i, n - i, &cp);
    if (length == 0) {
      // Text from outside the reader (a path or a loader message) may hold
      // any bytes: each invalid one is written as U+FFFD.
      cp = 0xFFFD;
      length = 1;
    }
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(0xD800 + (cp >> 10));
      append_unit(0xDC00 + (cp & 0x3FF));
    } else {
      append_unit(cp);
    }
  }
  out->push_back('"');
}

}  // namespace

void AppendNumberText(double d, std::string* out) {
  if (std::isnan(d)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(d)) {
    out->append(d < 0 ? "-Infinity" : "Infinity");
    return;
  }
  if (d == 0) {
    out->append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  char sci[32];
  char* end =
      std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific)
          .ptr;
  // sci is [-]d[.ddd]e(+|-)XX; p is the exponent of 0.dddd x 10^p.
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', end - sci));
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  int p = exponent + 1;
  if (p < -3 || p > 16) {
    out->append(sci, end);
    return;
  }
  const char* first = sci;
  if (*first == '-') {
    out->push_back('-');
    ++first;
  }
  char digits[20];
  size_t count = 0;
  for (const char* c = first; c < e; ++c) {
    if (*c != '.') digits[count++] = *c;
  }
  if (p <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-p), '0');
    out->append(digits, count);
  } else if (static_cast<size_t>(p) >= count) {
    out->append(digits, count);
    out->append(p - count, '0');
    out->append(".0");
  } else {
    out->append(digits, p);
    out->push_back('.');
    out->append(digits + p, count - p);
  }
}

void AppendText(const Value& value, std::string* out) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out->append("null");
      break;
    case Value::Kind::kBool:
      out->append(value.bool_value() ? "true" : "false");
      break;
    case Value::Kind::kInteger:
      out->append(value.text());
      break;
    case Value::Kind::kDouble:
      AppendNumberText(value.double_value(), out);
      break;
    case Value::Kind::kString:
      AppendEscapedString(value.text(), out);
      break;
    case Value::Kind::kArray: {
      out->push_back('[');
      bool first = true;
      for (const Value& element : value.array()) {
        if (!first) out->append(", ");
        first = false;
        AppendText(element, out);
      }
      out->push_back(']');
      break;
    }
    case Value::Kind::kObject: {
      out->push_back('{');
      bool first = true;
      for (const Member& m : value.object()) {
        if (!first) out->append(", ");
        first = false;
        AppendEscapedString(m.key, out);
        out->append(": ");
        AppendText(m.value, out);
      }
      out->push_back('}');
      break;
    }
  }
}

std::string ToText(const Value& value) {
  std::string out;
  AppendText(value, &out);
  return out;
}

}  // namespace json
