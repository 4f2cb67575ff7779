#ifndef LIBCALL_REQUEST_H_
#define LIBCALL_REQUEST_H_

// A request decoded: the return descriptor and the parameter objects, as
// JSON values, turned into the description of one call.

#include <span>

#include "arrays.h"
#include "callback.h"
#include "error.h"
#include "json.h"
#include "native_call.h"

// Throws Error with `key` between single quotes ('params'): how a missing
// member is reported.
[[noreturn]] void FailMissing(std::string_view key);

// The member `key` of `object`. Throws as FailMissing when there is none.
// Inline, so that a literal key is compared without a call.
inline const json::Value& RequiredMember(const json::Value& object,
                                         std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) FailMissing(key);
  return *member;
}

// The place that names the call's own return descriptor in messages.
inline constexpr Place kReturnType("return_type");

// Decodes a return descriptor: the empty string means void, anything else
// must be an object; a structure's layout goes in `arena`, and a counted
// result takes its values from `budget`. Throws Error, naming `where` (the
// call's own descriptor: kReturnType; a callback's description: its place),
// for a non-object, a missing 'data_type' or (for a contract type or a
// structure) a missing 'is_pointer' (named alone for the call's own
// descriptor, as the contract says), a data_type that is an array or an
// object other than a structure, a faulty structure, a true is_text on
// anything but a char pointer, and a count that is out of range, past the
// budget, or on anything but a pointer to a type other than void.
ResultSpec DecodeResultSpec(const json::Value& return_type, const Place& where,
                            CountBudget* budget, json::Arena* arena);

// Converts every element of `params_data` (which must be an array), in
// order; values, boxes and texts live in `arena`, and may refer to
// `params_data`, which must outlive them. Counted boxes take their elements
// from `budget`; callback parameters get their closures from `callbacks`
// (a session's; null in a one-shot run, where they are refused). Throws
// Error for a non-array and for the first faulty element (shape, type,
// count, variadic order, callback, conversion), and then for more than
// kMaxArguments elements.
std::span<Argument> ConvertParams(const json::Value& params_data,
                                  CountBudget* budget, json::Arena* arena,
                                  Callbacks* callbacks = nullptr);

#endif  // LIBCALL_REQUEST_H_
