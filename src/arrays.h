#ifndef LIBCALL_ARRAYS_H_
#define LIBCALL_ARRAYS_H_

// Arrays and texts: an extension that a host asks for with members of its
// own. A pointer parameter's `count` makes its box hold that many elements
// (for char, a text buffer); a pointer result's `count` reads that many; a
// char pointer result with a true `is_text` is read as the NUL-terminated
// text at the returned address. Without those members nothing here is used,
// and every parameter object and return descriptor keeps its meaning.

#include <cstddef>
#include <cstdint>

#include "arena.h"
#include "json.h"
#include "shape.h"

// What the counted boxes and counted results of one call may hold
// together: at most 1048576 scalar values (a structure counts each of its
// values), so that the report stays some tens of MiB of text. No value
// takes more than 8 bytes, so they take at most kBytes.
// How counted elements travel in JSON: as ConvertArrayInto and ReadArray
// have them (an array, a text for char), or, for bytes, as base64 text.
enum class Encoding : uint8_t { kJson, kBase64 };

struct CountBudget {
  static constexpr size_t kValues = kMaxCount;
  static constexpr size_t kBytes = size_t{8} << 20;
  size_t values_left = kValues;
  size_t bytes_left = kBytes;

  // Takes `count` elements of `shape` that travel as `encoding` from what
  // is left: a text's or base64's bytes from the bytes, any other element
  // from the values (a structure's each of its values). Throws Error,
  // naming `where`, when they do not fit.
  void Take(size_t count, const Shape& shape, const Place& where,
            Encoding encoding = Encoding::kJson);
};

// The `encoding` member (null: absent): "base64" on counted (`counted`)
// char, signed char or unsigned char. Throws Error, naming `where`, for a
// name other than "base64" and for base64 on anything else.
Encoding ReadEncoding(const json::Value* encoding, const Shape& shape,
                      bool counted, const Place& where);

// Converts `value` into `count` elements of `shape` at `out` (zero
// beforehand): as ConvertArrayInto does, or for base64 the bytes of the
// text, at most `count`. Throws Error as ConvertArrayInto does, and, naming
// `where`, for base64 that is not a string of base64 or holds too many
// bytes.
void ConvertElements(const json::Value& value, const Shape& shape, size_t count,
                     Encoding encoding, void* out, const Place& where);

// The `count` elements of `shape` at `bytes`: as ReadArray reads them, or
// for base64 the text of the bytes. Throws only std::bad_alloc.
json::Value ReadElements(const void* bytes, const Shape& shape, size_t count,
                         Encoding encoding, Arena* arena, bool exact = false);

// The NUL-terminated text at `address` as ReadArray reads a char array, or
// null for a null address. Throws Error for a text longer than the
// budget's bytes, which is then not read.
json::Value ReadText(const char* address, Arena* arena);

#endif  // LIBCALL_ARRAYS_H_
