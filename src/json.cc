#include "json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "arena.h"
#include "utf8.h"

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

Value DeepCopy(const Value& value, Arena* arena) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      if (!value.is_big()) return value;
      return Value::BigInteger(value.negative(),
                               arena->CopyText(value.big_digits()));
    case Value::Kind::kString:
      return Value::String(arena->CopyText(value.text()));
    case Value::Kind::kArray: {
      std::span<const Value> elements = value.array();
      auto* copy =
          static_cast<Value*>(arena->Allocate(elements.size() * sizeof(Value)));
      for (size_t i = 0; i < elements.size(); ++i) {
        new (&copy[i]) Value(DeepCopy(elements[i], arena));
      }
      return Value::Array({copy, elements.size()});
    }
    case Value::Kind::kObject: {
      std::span<const Member> members = value.object();
      auto* copy = static_cast<Member*>(
          arena->Allocate(members.size() * sizeof(Member)));
      for (size_t i = 0; i < members.size(); ++i) {
        new (&copy[i]) Member(arena->CopyText(members[i].key),
                              DeepCopy(members[i].value, arena));
      }
      return Value::Object({copy, members.size()});
    }
    default:
      return value;
  }
}

namespace {

// Bytes written as they are inside a string: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
  plain['"'] = plain['\\'] = false;
  return plain;
}();

// The letter of each two-character escape ("\n" for a line feed); 0 for
// the bytes that have none.
constexpr auto kShortEscapes = [] {
  std::array<char, 0x80> letters{};
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\n'] = 'n';
  letters['\r'] = 'r';
  letters['\t'] = 't';
  letters['\b'] = 'b';
  letters['\f'] = 'f';
  return letters;
}();

void PutUnit(uint32_t unit, std::string* out) {
  out->append("\\u");
  utf8::AppendHex(unit, 4, out);
}

// A code point as \u escapes of its UTF-16 units.
void PutEscapedCodePoint(uint32_t code_point, std::string* out) {
  if (code_point < 0x10000) {
    PutUnit(code_point, out);
    return;
  }
  code_point -= 0x10000;
  PutUnit(0xD800 + (code_point >> 10), out);
  PutUnit(0xDC00 + (code_point & 0x3FF), out);
}

void PutEscapedString(std::string_view s, std::string* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t run = i;
    while (i < s.size() && kPlain[bytes[i]]) ++i;
    out->append(s.substr(run, i - run));
    if (i == s.size()) break;
    unsigned char c = bytes[i];
    if (c < 0x80 && kShortEscapes[c] != 0) {
      out->push_back('\\');
      out->push_back(kShortEscapes[c]);
      ++i;
      continue;
    }
    utf8::Sequence sequence = utf8::Decode(bytes + i, s.size() - i, true);
    // Text from outside the reader (a path or a loader message) may hold
    // any bytes: each invalid one is written as U+FFFD.
    if (sequence.length == 0) sequence = {0xFFFD, 1, 0};
    PutEscapedCodePoint(sequence.code_point, out);
    i += sequence.length;
  }
  out->push_back('"');
}

// NaN, the infinities and the zeros, which have no digits to place; false
// for every other value.
bool PutNumberWord(double d, std::string* out) {
  if (std::isnan(d)) {
    out->append("NaN");
  } else if (std::isinf(d)) {
    out->append(d < 0 ? "-Infinity" : "Infinity");
  } else if (d == 0) {
    out->append(std::signbit(d) ? "-0.0" : "0.0");
  } else {
    return false;
  }
  return true;
}

void PutNumberText(double d, std::string* out) {
  if (PutNumberWord(d, out)) return;
  // The shortest digits that read back to d, in one pass: positionally for
  // 1e-4 <= |d| < 1e16 (the nearest doubles to the bounds are on the
  // sides their digits are), with at least one digit after the point;
  // otherwise d[.ddd]e(+|-)XX, as to_chars writes it.
  char text[32];
  double magnitude = std::fabs(d);
  // A whole number below 2^53, as results and outputs often are: its
  // integer's digits, which cost a fraction of the shortest-digit search.
  // Every integer there is a double, so no shorter digits read back to d.
  if (magnitude >= 1 && magnitude < 0x1p53) {
    auto whole = static_cast<int64_t>(d);
    if (static_cast<double>(whole) == d) {
      out->append(text, std::to_chars(text, text + sizeof text, whole).ptr);
      out->append(".0");
      return;
    }
  }
  bool positional = magnitude >= 1e-4 && magnitude < 1e16;
  char* end = std::to_chars(text, text + sizeof text, d,
                            positional ? std::chars_format::fixed
                                       : std::chars_format::scientific)
                  .ptr;
  out->append(text, end);
  if (!positional) return;
  // A loop, not find: memchr would cost a symbol binding at start-up.
  for (const char* c = text; c < end; ++c) {
    if (*c == '.') return;
  }
  out->append(".0");
}

// Writes `value`; false once the text is longer than `limit`, which is
// looked at after each element and member, so that the text passes it by
// one of them at most.
bool PutText(const Value& value, size_t limit, std::string* out) {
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
        char digits[std::numeric_limits<uint64_t>::digits10 + 1];
        out->append(digits, std::to_chars(digits, digits + sizeof digits,
                                          value.magnitude())
                                .ptr);
      }
      break;
    case Value::Kind::kDouble:
      PutNumberText(value.double_value(), out);
      break;
    case Value::Kind::kString:
      if (value.is_plain()) {
        // Nothing to escape: the reader found none.
        out->push_back('"');
        out->append(value.text());
        out->push_back('"');
      } else {
        PutEscapedString(value.text(), out);
      }
      break;
    case Value::Kind::kArray: {
      out->push_back('[');
      std::string_view separator;
      for (const Value& element : value.array()) {
        out->append(separator);
        separator = ", ";
        if (!PutText(element, limit, out) || out->size() > limit) {
          return false;
        }
      }
      out->push_back(']');
      break;
    }
    case Value::Kind::kObject: {
      out->push_back('{');
      std::string_view separator;
      for (const Member& m : value.object()) {
        out->append(separator);
        separator = ", ";
        PutEscapedString(m.key, out);
        out->append(": ");
        if (!PutText(m.value, limit, out) || out->size() > limit) {
          return false;
        }
      }
      out->push_back('}');
      break;
    }
  }
  return true;
}

}  // namespace

void AppendNumberText(double d, std::string* out) { PutNumberText(d, out); }

void AppendText(const Value& value, std::string* out) {
  PutText(value, std::numeric_limits<size_t>::max(), out);
}

bool AppendTextWithin(const Value& value, size_t limit, std::string* out) {
  return PutText(value, limit, out) && out->size() <= limit;
}

std::string ToText(const Value& value) {
  std::string out;
  AppendText(value, &out);
  return out;
}

}  // namespace json
