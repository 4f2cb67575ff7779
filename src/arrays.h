#ifndef LIBCALL_ARRAYS_H_
#define LIBCALL_ARRAYS_H_

// Arrays and texts: an extension that a host asks for with members of its
// own. A pointer parameter's `count` makes its box hold that many elements
// (for char, a text buffer); a char pointer result with a true `is_text` is
// read as the NUL-terminated text at the returned address. Without those
// members nothing here is used, and every parameter object and return
// descriptor keeps its meaning.

#include <cstddef>

#include "json.h"
#include "types.h"

// The counted boxes of one call hold at most this many elements together:
// at most 8 MiB of boxes, and a report of some tens of MiB of text.
inline constexpr size_t kMaxCountedElements = size_t{1} << 20;

// A box of `count` elements of one type at `elements`; count 0 for a box
// of one value (no `count` member).
struct CountedBox {
  void* elements = nullptr;
  size_t count = 0;
};

// The box that a parameter object with a `count` member asks for, in
// `arena`: the elements of `value` (an array; for char, a string whose
// UTF-8 bytes and NUL fit) converted in order, zero after them. `elements_left`
// is what the call's budget still allows; it is reduced. Throws Error for
// a count on a parameter that is not a pointer, a count that is not an
// integer from 1 to the budget, a value of the wrong kind, too many
// elements, a text that does not fit, and any element's conversion fault.
CountedBox MakeCountedBox(const json::Value& count, const json::Value& value,
                          const TypeEntry& entry, bool is_pointer,
                          size_t* elements_left, json::Arena* arena);

// The box's content: an array of every element read back, or for char the
// text up to its first NUL (all `count` bytes when there is none), each
// byte of invalid UTF-8 kept as a lone surrogate U+DC80..U+DCFF. The
// values live in `arena`. Throws only std::bad_alloc.
json::Value ReadCountedBox(const CountedBox& box, CType type,
                           json::Arena* arena);

// The NUL-terminated text at `address` as ReadCountedBox reads a text, or
// null for a null address. Throws only std::bad_alloc.
json::Value ReadText(const char* address, json::Arena* arena);

#endif  // LIBCALL_ARRAYS_H_
