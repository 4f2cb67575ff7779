#ifndef LIBCALL_VALUES_H_
#define LIBCALL_VALUES_H_

// Whole values of any shape, fixed arrays and texts, converted from JSON
// into C's bytes and read back.

#include <cstddef>
#include <cstring>

#include "arena.h"
#include "error.h"
#include "json.h"
#include "scalars.h"
#include "shape.h"

// Converts `value` into a C structure of `shape` at `out`, as ConvertInto.
void ConvertStructInto(const json::Value& value, const Shape& shape, void* out,
                       const Place& where);

// Converts `value` into a C value of `shape` at `out` (shape.size bytes,
// zero beforehand, so that a structure's missing fields stay zero). A
// structure takes an object keyed by field names. Throws Error for a value
// of the wrong kind; naming `where`, for an unknown field. Inline, so that
// a scalar, the usual argument, costs no call of its own.
inline void ConvertInto(const json::Value& value, const Shape& shape, void* out,
                        const Place& where) {
  if (shape.is_struct()) {
    ConvertStructInto(value, shape, out, where);
    return;
  }
  CValue converted;
  ConvertIn(value, *shape.scalar, &converted, where);
  // Copies of a known size are a move each, not a call.
  switch (shape.size) {
    case 1:
      std::memcpy(out, converted.bytes, 1);
      return;
    case 2:
      std::memcpy(out, converted.bytes, 2);
      return;
    case 4:
      std::memcpy(out, converted.bytes, 4);
      return;
    case 8:
      std::memcpy(out, converted.bytes, 8);
      return;
    default:
      std::memcpy(out, converted.bytes, shape.size);
      return;
  }
}

// Converts `value` into `count` elements of `shape` at `out` (zero
// beforehand): for char, a string whose UTF-8 bytes and a NUL fit, lone
// surrogates U+DC80..U+DCFF standing for the bytes 0x80..0xFF; otherwise an
// array of at most `count` values. Throws Error as ConvertInto, and for a
// value of the wrong kind, too many values or a text that does not fit.
void ConvertArrayInto(const json::Value& value, const Shape& shape,
                      size_t count, void* out, const Place& where);

// The JSON value of the C value of `shape` at `bytes`: a scalar as ReadBack
// reads it (with `exact`, floating values as their exact texts), a record
// as an object of every named field in declaration order. Throws only
// std::bad_alloc.
json::Value ReadValue(const void* bytes, const Shape& shape, Arena* arena,
                      bool exact = false);

// The `count` elements of `shape` at `bytes`: for char, the text up to its
// first NUL (all `count` bytes when there is none), each byte of invalid
// UTF-8 kept as a lone surrogate U+DC80..U+DCFF; otherwise an array. Throws
// only std::bad_alloc.
json::Value ReadArray(const void* bytes, const Shape& shape, size_t count,
                      Arena* arena, bool exact = false);

#endif  // LIBCALL_VALUES_H_
