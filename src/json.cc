#include "json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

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
  // Left uninitialised: every byte is written before it is read.
  blocks_.emplace_back(new std::byte[block_size]);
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

// Appends to a string through a cursor: room is made ahead in large steps,
// so each piece is one inline copy, and Finish cuts the string to what was
// written.
class TextWriter {
 public:
  explicit TextWriter(std::string* out) : out_(out), size_(out->size()) {}

  // Room for `n` more bytes at the returned place; Commit what was used.
  char* Room(size_t n) {
    if (out_->size() - size_ < n)
      out_->resize(std::max(size_ * 2, size_ + n + 256));
    return out_->data() + size_;
  }
  void Commit(size_t n) { size_ += n; }
  void Put(char c) { *Room(1) = c, Commit(1); }
  void Put(std::string_view s) {
    std::memcpy(Room(s.size()), s.data(), s.size());
    Commit(s.size());
  }
  void Finish() { out_->resize(size_); }

 private:
  std::string* out_;
  size_t size_;  // What has been written; the string may be longer.
};

// Bytes written as they are inside a string: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
  plain['"'] = plain['\\'] = false;
  return plain;
}();

void PutUnit(unsigned unit, TextWriter& w) {
  static const char kHex[] = "0123456789abcdef";
  char* p = w.Room(6);
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(unit >> 12) & 15];
  p[3] = kHex[(unit >> 8) & 15];
  p[4] = kHex[(unit >> 4) & 15];
  p[5] = kHex[unit & 15];
  w.Commit(6);
}

void PutEscapedString(std::string_view s, TextWriter& w) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  w.Put('"');
  for (size_t i = 0; i < n;) {
    size_t run = i;
    while (i < n && kPlain[p[i]]) ++i;
    if (i != run) w.Put(s.substr(run, i - run));
    if (i == n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      const char* short_form = nullptr;
      switch (c) {
        case '"':
          short_form = "\\\"";
          break;
        case '\\':
          short_form = "\\\\";
          break;
        case '\n':
          short_form = "\\n";
          break;
        case '\r':
          short_form = "\\r";
          break;
        case '\t':
          short_form = "\\t";
          break;
        case '\b':
          short_form = "\\b";
          break;
        case '\f':
          short_form = "\\f";
          break;
      }
      if (short_form != nullptr) {
        w.Put(std::string_view(short_form, 2));
      } else {
        PutUnit(c, w);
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
      PutUnit(0xD800 + (cp >> 10), w);
      PutUnit(0xDC00 + (cp & 0x3FF), w);
    } else {
      PutUnit(cp, w);
    }
  }
  w.Put('"');
}

void PutNumberText(double d, TextWriter& w);

void PutText(const Value& value, TextWriter& w) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      w.Put("null");
      break;
    case Value::Kind::kBool:
      w.Put(value.bool_value() ? std::string_view("true") : "false");
      break;
    case Value::Kind::kInteger:
      if (value.negative()) w.Put('-');
      if (value.is_big()) {
        w.Put(value.big_digits());
      } else {
        char* p = w.Room(20);
        w.Commit(std::to_chars(p, p + 20, value.magnitude()).ptr - p);
      }
      break;
    case Value::Kind::kDouble:
      PutNumberText(value.double_value(), w);
      break;
    case Value::Kind::kString:
      PutEscapedString(value.text(), w);
      break;
    case Value::Kind::kArray: {
      w.Put('[');
      bool first = true;
      for (const Value& element : value.array()) {
        if (!first) w.Put(", ");
        first = false;
        PutText(element, w);
      }
      w.Put(']');
      break;
    }
    case Value::Kind::kObject: {
      w.Put('{');
      bool first = true;
      for (const Member& m : value.object()) {
        if (!first) w.Put(", ");
        first = false;
        PutEscapedString(m.key, w);
        w.Put(": ");
        PutText(m.value, w);
      }
      w.Put('}');
      break;
    }
  }
}

}  // namespace

namespace {

void PutNumberText(double d, TextWriter& w) {
  if (std::isnan(d)) {
    w.Put("NaN");
    return;
  }
  if (std::isinf(d)) {
    w.Put(d < 0 ? std::string_view("-Infinity") : "Infinity");
    return;
  }
  if (d == 0) {
    w.Put(std::signbit(d) ? std::string_view("-0.0") : "0.0");
    return;
  }
  char sci[32];
  char* end =
      std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific)
          .ptr;
  // sci is [-]d[.ddd]e(+|-)XX; p is the exponent of 0.dddd x 10^p.
  const char* e = sci;
  while (*e != 'e') ++e;
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  int p = exponent + 1;
  if (p < -3 || p > 16) {
    w.Put(std::string_view(sci, end - sci));
    return;
  }
  const char* first = sci;
  if (*first == '-') {
    w.Put('-');
    ++first;
  }
  char digits[20];
  size_t count = 0;
  for (const char* c = first; c < e; ++c) {
    if (*c != '.') digits[count++] = *c;
  }
  if (p <= 0) {
    w.Put("0.");
    std::memset(w.Room(-p), '0', -p);
    w.Commit(-p);
    w.Put(std::string_view(digits, count));
  } else if (static_cast<size_t>(p) >= count) {
    w.Put(std::string_view(digits, count));
    std::memset(w.Room(p - count), '0', p - count);
    w.Commit(p - count);
    w.Put(".0");
  } else {
    w.Put(std::string_view(digits, p));
    w.Put('.');
    w.Put(std::string_view(digits + p, count - p));
  }
}

}  // namespace

void AppendNumberText(double d, std::string* out) {
  TextWriter w(out);
  PutNumberText(d, w);
  w.Finish();
}

void AppendText(const Value& value, std::string* out) {
  TextWriter w(out);
  PutText(value, w);
  w.Finish();
}

std::string ToText(const Value& value) {
  std::string out;
  AppendText(value, &out);
  return out;
}

}  // namespace json
