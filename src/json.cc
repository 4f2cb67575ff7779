#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.flag_ = b;
  return v;
}

Value Value::Integer(int64_t i) {
  uint64_t bits = static_cast<uint64_t>(i);
  return Integer(i < 0, i < 0 ? 0 - bits : bits);
}

Value Value::Unsigned(uint64_t u) {
  Value v;
  v.kind_ = Kind::kInteger;
  v.number_.u = u;
  return v;
}

Value Value::Integer(bool negative, uint64_t magnitude) {
  Value v = Unsigned(magnitude);
  v.flag_ = negative && magnitude != 0;
  return v;
}

Value Value::BigInteger(bool negative, std::string_view digits) {
  Value v;
  v.kind_ = Kind::kInteger;
  v.flag_ = negative;
  v.big_ = true;
  v.data_ = digits.data();
  v.size_ = digits.size();
  return v;
}

Value Value::Double(double d) {
  Value v;
  v.kind_ = Kind::kDouble;
  v.number_.d = d;
  return v;
}

Value Value::String(std::string_view wtf8) {
  Value v;
  v.kind_ = Kind::kString;
  v.data_ = wtf8.data();
  v.size_ = wtf8.size();
  return v;
}

Value Value::Array(std::span<const Value> elements) {
  Value v;
  v.kind_ = Kind::kArray;
  v.data_ = elements.data();
  v.size_ = elements.size();
  return v;
}

Value Value::Object(std::span<const Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.data_ = members.data();
  v.size_ = members.size();
  return v;
}

uint64_t Value::LowBits() const {
  uint64_t bits = number_.u;
  if (big_) {
    bits = 0;
    for (char c : big_digits())
      bits = bits * 10 + static_cast<uint64_t>(c - '0');
  }
  return flag_ ? 0 - bits : bits;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return flag_;
    case Kind::kInteger:
      return big_ || number_.u != 0;
    case Kind::kDouble:
      return number_.d != 0;  // NaN != 0 holds, so NaN is true.
    case Kind::kString:
    case Kind::kArray:
    case Kind::kObject:
      return size_ != 0;
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return flag_ == other.flag_;
    case Kind::kDouble:
      return std::memcmp(&number_.d, &other.number_.d, sizeof number_.d) == 0;
    case Kind::kInteger:
      if (flag_ != other.flag_ || big_ != other.big_) return false;
      return big_ ? big_digits() == other.big_digits()
                  : number_.u == other.number_.u;
    case Kind::kString:
      return text() == other.text();
    case Kind::kArray: {
      auto a = array(), b = other.array();
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    case Kind::kObject: {
      auto a = object(), b = other.object();
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
  }
  return false;
}

void* Arena::AllocateBlock(size_t size) {
  // Blocks double in size, so a large document costs few allocations.
  size_t block_size = std::max(size, next_block_size_);
  next_block_size_ = std::min<size_t>(block_size * 2, size_t{1} << 24);
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size));
  next_ = blocks_.back().get() + size;
  left_ = block_size - size;
  return blocks_.back().get();
}

std::string_view Arena::CopyText(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return {copy, text.size()};
}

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
      if (value.negative()) out->push_back('-');
      if (value.is_big()) {
        out->append(value.big_digits());
      } else {
        char digits[24];
        char* end =
            std::to_chars(digits, digits + sizeof digits, value.magnitude())
                .ptr;
        out->append(digits, end);
      }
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
