#ifndef LIBCALL_WIDE_TYPES_H_
#define LIBCALL_WIDE_TYPES_H_

// The values of the table's types wider than the contract's: long double
// (x86-64's 80-bit extended, arm64 Linux's 128-bit quad, Apple arm64's
// double), __int128 and unsigned __int128, and the complex types; and the
// exact texts of their floating values (float_text.h). Their parts are
// converted as types.h converts the narrow types.

#include "arena.h"
#include "error.h"
#include "json.h"
#include "type_table.h"
#include "types.h"

// Converts `value` to a C value of the wide `type` at the start of `out`:
// for long double a JSON number to the nearest long double, its text read
// whole (never through double), or an exact text when `texts` allows; for
// the 128-bit integers an integer of magnitude below 2^128, wrapped as C
// converts it; for a complex type an array [re, im] of two values of its
// part's type. Throws Error, naming `where`, for a value of the wrong kind
// or range.
void ConvertWideIn(const json::Value& value, const TypeEntry& type, CValue* out,
                   const Place& where);

// The JSON value of the wide `type` at `bytes`: a long double as the
// shortest number text that reads back to it (NaN, Infinity, -Infinity as
// the contract writes a double's), a 128-bit integer exactly, a complex
// value as [re, im]; with `exact`, floating parts as their exact texts.
// Texts live in `arena`. Throws std::bad_alloc only.
json::Value ReadWideBack(const void* bytes, CType type, bool exact,
                         Arena* arena);

#endif  // LIBCALL_WIDE_TYPES_H_
