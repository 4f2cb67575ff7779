#ifndef LIBCALL_SCALARS_H_
#define LIBCALL_SCALARS_H_

// A JSON value as a C value of any of the table's types, and back: the
// narrow ones as types.h converts them, the wide ones as wide_types.h does.

#include "arena.h"
#include "error.h"
#include "json.h"
#include "type_table.h"
#include "types.h"

// Converts `value` to a C value of `type`, stored at the start of `out`,
// as ConvertNarrowIn or ConvertWideIn does. Throws Error, naming `where`,
// when the value has the wrong kind or range, and for void.
void ConvertIn(const json::Value& value, const TypeEntry& type, CValue* out,
               const Place& where = Place());

// As ReadNarrow for a wide type: as ReadWideBack reads it. Throws
// std::bad_alloc only.
json::Value ReadOtherScalar(const void* bytes, CType type, Arena* arena,
                            bool exact);

// As ReadBack, for any type but void: a wide one as ReadWideBack reads it
// (wide_types.h), and with `exact` a floating value as its exact text;
// texts go in `arena`. Inline, as the usual value is ReadBack's. Throws
// std::bad_alloc only.
inline json::Value ReadScalar(const void* bytes, CType type, Arena* arena,
                              bool exact) {
  if (!exact && !IsWideType(type)) return ReadBack(bytes, type);
  return ReadOtherScalar(bytes, type, arena, exact);
}

#endif  // LIBCALL_SCALARS_H_
