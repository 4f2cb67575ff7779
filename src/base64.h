#ifndef LIBCALL_BASE64_H_
#define LIBCALL_BASE64_H_

// Bytes as base64 text (RFC 4648: the standard alphabet, padded), the form
// a host may ask for bytes to travel in instead of a JSON array of numbers.

#include <cstddef>
#include <string>
#include <string_view>

namespace base64 {

// Appends the base64 text of `bytes` to `out`. Throws std::bad_alloc only.
void Append(std::string_view bytes, std::string* out);

// The bytes of the base64 text `text`, appended to `bytes`; false, with
// `bytes` as it was, for a text that is not in the canonical form Append
// writes (a length that is no multiple of 4, a character outside the
// alphabet, padding anywhere but at the end, bits set past the last byte).
// Throws std::bad_alloc only.
bool Decode(std::string_view text, std::string* bytes);

}  // namespace base64

#endif  // LIBCALL_BASE64_H_
