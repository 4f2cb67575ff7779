#ifndef LIBCALL_UTF8_H_
#define LIBCALL_UTF8_H_

// UTF-8 sequences and the character helpers that the reader, the writer and
// the conversions share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

// One decoded sequence.
struct Sequence {
  uint32_t code_point = 0;
  size_t length = 0;  // Bytes taken; 0 when the sequence is invalid.
  // For an invalid sequence, the index of the byte that breaks it; equal
  // to the bytes left when the text ends inside the sequence.
  size_t bad_byte = 0;
};

// Decodes the sequence at `p`, of which `left` (at least 1) bytes may be
// read. Overlong forms and code points past U+10FFFF are invalid; so are
// encoded surrogates, unless `allow_surrogates` (WTF-8, where a lone
// surrogate is kept in its three-byte form). Does not throw.
Sequence Decode(const unsigned char* p, size_t left, bool allow_surrogates);

// Appends the (WTF-)8 form of `code_point` (at most U+10FFFF).
void Append(uint32_t code_point, std::string* out);

// Whether `wtf8` holds a surrogate code point, which has no UTF-8 form.
bool HoldsSurrogate(std::string_view wtf8);

// `bytes` from outside the program (a path, a symbol name, a loader
// message) as UTF-8: each byte of an invalid sequence, an encoded
// surrogate's included, becomes U+FFFD.
std::string ReplacingInvalid(std::string_view bytes);

// Appends `bytes` as WTF-8 that keeps every byte: valid UTF-8 as it is,
// and each byte of an invalid sequence as the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF, the "surrogate escape" convention).
void AppendEscapingInvalid(std::string_view bytes, std::string* out);

// The bytes of `wtf8`, with the lone surrogates U+DC80..U+DCFF turned back
// into the bytes 0x80..0xFF they stand for. False when it holds any other
// surrogate, which has no byte form.
bool AppendUnescaped(std::string_view wtf8, std::string* out);

// Appends `value` as `digits` hexadecimal digits, lower case unless
// `upper`.
void AppendHex(uint32_t value, int digits, std::string* out,
               bool upper = false);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace utf8

#endif  // LIBCALL_UTF8_H_
