#include "json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "utf8.h"

namespace json {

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

}  // namespace

void TextWriter::PutLong(std::string_view text) {
  Flush();
  if (text.size() <= kRoom) {
    Put(text);
  } else {
    out_->append(text);
  }
}

// A code point as \u escapes of its UTF-16 units.
void TextWriter::PutEscapedCodePoint(uint32_t code_point) {
  auto put_unit = [this](uint32_t unit) {
    std::string escape = "\\u";
    utf8::AppendHex(unit, 4, &escape);
    Put(escape);
  };
  if (code_point < 0x10000) {
    put_unit(code_point);
    return;
  }
  code_point -= 0x10000;
  put_unit(0xD800 + (code_point >> 10));
  put_unit(0xDC00 + (code_point & 0x3FF));
}

bool TextWriter::PutEscapedString(std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  if (s.size() + 2 <= kRoom) {
    // A string that fits the buffer, as keys and names do, is copied as it
    // is scanned; most are plain to their end.
    if (static_cast<size_t>(buffer_ + kRoom - next_) < s.size() + 2) Flush();
    char* out = next_;
    *out++ = '"';
    while (i < s.size() && kPlain[bytes[i]]) *out++ = s[i++];
    if (i == s.size()) *out++ = '"';
    next_ = out;
    if (i == s.size()) return true;
  } else {
    Put('"');
  }
  while (i < s.size()) {
    size_t run = i;
    while (i < s.size() && kPlain[bytes[i]]) ++i;
    Put(s.substr(run, i - run));
    // Escapes make a string up to six times as long as it was read: the
    // limit is looked at as it grows, not once it is whole.
    if (size() > limit_) return false;
    if (i == s.size()) break;
    unsigned char c = bytes[i];
    if (c < 0x80 && kShortEscapes[c] != 0) {
      char escape[2] = {'\\', kShortEscapes[c]};
      Put(std::string_view(escape, 2));
      ++i;
      continue;
    }
    utf8::Sequence sequence = utf8::Decode(bytes + i, s.size() - i, true);
    // Text from outside the reader (a path or a loader message) may hold
    // any bytes: each invalid one is written as U+FFFD.
    if (sequence.length == 0) sequence = {0xFFFD, 1, 0};
    PutEscapedCodePoint(sequence.code_point);
    i += sequence.length;
  }
  Put('"');
  return size() <= limit_;
}

void TextWriter::PutNumber(double d) {
  // NaN, the infinities and the zeros have no digits to place.
  if (std::isnan(d)) {
    Put("NaN");
    return;
  }
  if (std::isinf(d)) {
    Put(d < 0 ? std::string_view("-Infinity") : std::string_view("Infinity"));
    return;
  }
  if (d == 0) {
    Put(std::signbit(d) ? std::string_view("-0.0") : std::string_view("0.0"));
    return;
  }
  // Written in place: the longest text, -d.ddde-XXX with 17 digits, takes
  // 24 bytes.
  constexpr size_t kLongest = 32;
  if (static_cast<size_t>(buffer_ + kRoom - next_) < kLongest) Flush();
  char* end = buffer_ + kRoom;
  double magnitude = std::fabs(d);
  // A whole number below 2^53, as results and outputs often are: its
  // integer's digits, which cost a fraction of the shortest-digit search.
  // Every integer there is a double, so no shorter digits read back to d.
  if (magnitude >= 1 && magnitude < 0x1p53) {
    auto whole = static_cast<int64_t>(d);
    if (static_cast<double>(whole) == d) {
      next_ = std::to_chars(next_, end, whole).ptr;
      Put(".0");
      return;
    }
  }
  // The shortest digits that read back to d, in one pass: positionally for
  // 1e-4 <= |d| < 1e16 (the nearest doubles to the bounds are on the
  // sides their digits are), with at least one digit after the point;
  // otherwise d[.ddd]e(+|-)XX, as to_chars writes it.
  bool positional = magnitude >= 1e-4 && magnitude < 1e16;
  char* start = next_;
  next_ = std::to_chars(next_, end, d,
                        positional ? std::chars_format::fixed
                                   : std::chars_format::scientific)
              .ptr;
  if (!positional) return;
  // A loop, not find: memchr would cost a symbol binding at start-up.
  for (const char* c = start; c < next_; ++c) {
    if (*c == '.') return;
  }
  Put(".0");
}

bool TextWriter::PutValueWithin(const Value& value, size_t limit) {
  limit_ = limit;
  return PutWithin(value);
}

// Writes `value`; false once the text is longer than limit_, which is
// looked at after each element and member and as a string grows, so that
// the text passes it by one scalar or a few escapes at most.
bool TextWriter::PutWithin(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      Put("null");
      break;
    case Value::Kind::kBool:
      Put(value.bool_value() ? std::string_view("true")
                             : std::string_view("false"));
      break;
    case Value::Kind::kInteger:
      if (value.negative()) Put('-');
      if (value.is_big()) {
        Put(value.big_digits());
      } else {
        constexpr size_t kDigits = std::numeric_limits<uint64_t>::digits10 + 1;
        if (static_cast<size_t>(buffer_ + kRoom - next_) < kDigits) Flush();
        next_ = std::to_chars(next_, next_ + kDigits, value.magnitude()).ptr;
      }
      break;
    case Value::Kind::kDouble:
      if (value.is_big()) {
        Put(value.number_text());
      } else {
        PutNumber(value.double_value());
      }
      break;
    case Value::Kind::kString:
      if (value.is_plain()) {
        // Nothing to escape: the reader found none.
        Put('"');
        Put(value.text());
        Put('"');
      } else if (!PutEscapedString(value.text())) {
        return false;
      }
      break;
    case Value::Kind::kArray: {
      Put('[');
      std::string_view separator;
      for (const Value& element : value.array()) {
        Put(separator);
        separator = ", ";
        if (!PutWithin(element) || size() > limit_) return false;
      }
      Put(']');
      break;
    }
    case Value::Kind::kObject: {
      Put('{');
      std::string_view separator;
      for (const Member& m : value.object()) {
        Put(separator);
        separator = ", ";
        if (!PutEscapedString(m.key)) return false;
        Put(": ");
        if (!PutWithin(m.value) || size() > limit_) return false;
      }
      Put('}');
      break;
    }
  }
  return size() <= limit_;
}

void AppendNumberText(double d, std::string* out) {
  TextWriter text(out);
  text.PutNumber(d);
  text.Flush();
}

void AppendText(const Value& value, std::string* out) {
  TextWriter text(out);
  text.PutValue(value);
  text.Flush();
}

bool AppendTextWithin(const Value& value, size_t limit, std::string* out) {
  TextWriter text(out);
  bool within = text.PutValueWithin(value, limit);
  text.Flush();
  return within;
}

std::string ToText(const Value& value) {
  std::string out;
  AppendText(value, &out);
  return out;
}

}  // namespace json
