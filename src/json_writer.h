#ifndef LIBCALL_JSON_WRITER_H_
#define LIBCALL_JSON_WRITER_H_

// The one-line writer of JSON values: ", " and ": " as separators, strings
// escaped to ASCII, doubles in their shortest round-trip digits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json.h"

namespace json {

// Text written to a string in pieces. Small pieces gather in a buffer of
// the writer's own and reach the string a buffer at a time: an append to a
// string costs a call, a copy into the buffer a few moves. What was
// written is in the string after Flush; a writer that ends without one (a
// fault left its line unfinished) adds nothing more.
class TextWriter {
 public:
  explicit TextWriter(std::string* out) : out_(out) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Writes `c`, or `text`; each throws std::bad_alloc only.
  void Put(char c) {
    if (next_ == buffer_ + kRoom) Flush();
    *next_++ = c;
  }
  void Put(std::string_view text) {
    if (text.size() <= static_cast<size_t>(buffer_ + kRoom - next_)) {
      // An empty view may have no bytes at all, which memcpy must not see.
      if (!text.empty()) std::memcpy(next_, text.data(), text.size());
      next_ += text.size();
      return;
    }
    PutLong(text);
  }
  // Writes `value` in its one-line text form (see AppendText). Throws
  // std::bad_alloc only.
  void PutValue(const Value& value) { PutValueWithin(value, SIZE_MAX); }
  // Writes `value` while the string's text stays within `limit` bytes;
  // false, with the text cut short somewhat past the limit (by a scalar or
  // a few escapes at most, inside a string too), once it would not. Throws
  // std::bad_alloc only.
  bool PutValueWithin(const Value& value, size_t limit);
  // Writes a double as AppendNumberText does. Throws std::bad_alloc only.
  void PutNumber(double d);
  // The string's length with all that was written.
  size_t size() const { return out_->size() + (next_ - buffer_); }
  // Appends what the buffer holds to the string. Throws std::bad_alloc.
  void Flush() {
    out_->append(buffer_, next_ - buffer_);
    next_ = buffer_;
  }

 private:
  static constexpr size_t kRoom = 256;
  void PutLong(std::string_view text);
  bool PutWithin(const Value& value);
  // Writes `s` quoted and escaped; false once the text passes limit_.
  bool PutEscapedString(std::string_view s);
  void PutEscapedCodePoint(uint32_t code_point);

  std::string* out_;
  size_t limit_ = SIZE_MAX;  // Of the value being written.
  char* next_ = buffer_;
  char buffer_[kRoom];
};

// Appends the one-line text form of `value`: ", " and ": " as separators,
// pure ASCII; bytes that are not WTF-8 are written as U+FFFD.
void AppendText(const Value& value, std::string* out);

// Appends as AppendText while `out` holds at most `limit` bytes; false, with
// `out` cut short somewhat past the limit (as TextWriter::PutValueWithin),
// once it would hold more. Throws std::bad_alloc only.
bool AppendTextWithin(const Value& value, size_t limit, std::string* out);

// The one-line text form of `value`, as AppendText.
std::string ToText(const Value& value);

// Appends a double as number text: shortest round-trip digits, positional
// for 1e-4 <= |d| < 1e16 with at least one digit after the point, otherwise
// d.ddde+XX; NaN, Infinity and -Infinity as those words.
void AppendNumberText(double d, std::string* out);

}  // namespace json

#endif  // LIBCALL_JSON_WRITER_H_
