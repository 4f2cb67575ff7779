/*
 * Sends each scalar conversion, in or out, to the wide or the narrow converter, as IsWideType
 * decides.
 */
#include "scalars.h"

#include "wide_types.h"

void ConvertIn(const json::Value& value, const TypeEntry& type, CValue* out,
               const Place& where) {
  if (IsWideType(type.type)) {
    ConvertWideIn(value, type, out, where);
  } else {
    ConvertNarrowIn(value, type, out, where);
  }
}

// ReadScalar passes a narrow type here only when `exact` is set; otherwise it calls ReadBack
// itself.
json::Value ReadOtherScalar(const void* bytes, CType type, Arena* arena,
                            bool exact) {
  if (IsWideType(type)) return ReadWideBack(bytes, type, exact, arena);
  return ReadNarrow(bytes, type, arena, exact);
}
