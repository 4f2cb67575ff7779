#ifndef LIBCALL_TYPES_H_
#define LIBCALL_TYPES_H_

// The conversions between JSON values and C values of the table's types
// (type_table.h).

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "arena.h"
#include "error.h"
#include "json.h"
#include "type_table.h"

// Converts the integer -`magnitude` (when `negative`) or `magnitude` to a
// C value of `type`, one of the contract's types and signed char (checked
// by assert), stored at `out`, as ConvertIn converts a JSON integer of
// that value. False, storing nothing, where ConvertIn refuses it (void,
// and a char outside 0..255). Inline, as a declared call's arguments are
// read. Does not throw.
inline bool ConvertInteger(bool negative, uint64_t magnitude,
                           const TypeEntry& type, void* out);

// Converts the double `d` to a C value of `type`, which must be float or
// double (checked by assert), stored at `out`, as ConvertIn converts a JSON
// double. Does not throw.
void ConvertDouble(double d, const TypeEntry& type, void* out);

inline bool ConvertInteger(bool negative, uint64_t magnitude,
                           const TypeEntry& type, void* out) {
  assert(!IsWideType(type.type) && "a wide type");
  switch (type.type) {
    case CType::kVoid:
      return false;
    case CType::kBool:
      *static_cast<unsigned char*>(out) = magnitude != 0;
      return true;
    case CType::kFloat: {
      // Rounded to nearest once, as C casts it.
      float f = static_cast<float>(magnitude);
      f = negative ? -f : f;
      std::memcpy(out, &f, sizeof f);
      return true;
    }
    case CType::kDouble: {
      double d = static_cast<double>(magnitude);
      ConvertDouble(negative ? -d : d, type, out);
      return true;
    }
    case CType::kChar:
      if (negative || magnitude > 255) return false;
      break;
    default:
      break;
  }
  NarrowBits(negative ? 0 - magnitude : magnitude, type.size, out);
  return true;
}

// Converts `value` to a C value of `type`, not a wide one (checked by
// assert: scalars.h converts any), stored at the start of `out`; a float or
// double also from its exact text (float_text.h); a float from a number in
// one rounding (its decimal text read as a float, an integer cast as C
// casts it). Throws Error, naming `where`, when the value has the wrong
// kind or range, and for void.
void ConvertNarrowIn(const json::Value& value, const TypeEntry& type,
                     CValue* out, const Place& where = Place());

// Converts the exact text `text` (float_text.h) to the float or double
// `type` at `out`. Throws Error, naming `where`, for a text that is no
// exact text of that type.
void ConvertExactText(const json::Value& text, const TypeEntry& type,
                      CValue* out, const Place& where);

// A number as a one-shot run reads a float: the nearest double, which the
// float conversion then narrows; any other value as it is. Throws Error,
// naming `where`, for an integer beyond the double range.
json::Value ThroughDouble(const json::Value& value, const Place& where);

// The text of a value: a string is itself, an integer its digits, a finite
// double its number text; anything else its compact JSON text (which is
// what the writer makes of integers and doubles too).
std::string TextForm(const json::Value& value);

// Throws Error, naming `where`: "cannot convert VALUE to TYPE: NEED".
[[noreturn]] void FailConversion(const json::Value& value,
                                 std::string_view type, std::string_view need,
                                 const Place& where);

// The compact JSON text of `value` for a message, cut short (at 60 bytes,
// ending "...") so that a huge input does not make a huge message.
std::string TextForMessage(const json::Value& value);

// The JSON value of the C value of `type` at `bytes`, a type of 8 bytes at
// most (not a wide one: checked by assert; scalars.h reads any). A char is its
// byte as an integer 0..255. `type` must not be void (a programming fault,
// checked by assert). Does not throw.
json::Value ReadBack(const void* bytes, CType type);

// As ReadBack, and with `exact` a float or double as its exact text (a
// JSON string in `arena`). Throws std::bad_alloc only.
json::Value ReadNarrow(const void* bytes, CType type, Arena* arena, bool exact);

#endif  // LIBCALL_TYPES_H_
