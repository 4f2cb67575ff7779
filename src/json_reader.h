#ifndef LIBCALL_JSON_READER_H_
#define LIBCALL_JSON_READER_H_

#include <string_view>

#include "json.h"

namespace json {

// Arrays and objects nested deeper than this are refused.
inline constexpr int kMaxDepth = 1000;

// Reads exactly one JSON value from `text`. Strings without escapes and the
// digits of big integers refer to `text`; everything else is put in `arena`.
// Both must outlive the value. Throws Error naming `source`, the fault and
// its line, column and character offset on a syntax fault, invalid UTF-8 or
// nesting deeper than kMaxDepth.
Value Parse(std::string_view text, std::string_view source, Arena* arena);

}  // namespace json

#endif  // LIBCALL_JSON_READER_H_
