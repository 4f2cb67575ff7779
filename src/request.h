#ifndef LIBCALL_REQUEST_H_
#define LIBCALL_REQUEST_H_

// A request decoded: the return descriptor and the parameter objects, as
// JSON values, turned into the description of one call.

#include <span>

#include "json.h"
#include "native_call.h"

// Decodes a return descriptor: the empty string means void, anything else
// must be an object. Throws Error for a non-object, a missing 'data_type'
// or (for a table type) a missing 'is_pointer', a data_type that is an
// array or an object, and a true is_text on anything but a char pointer.
ResultSpec DecodeResultSpec(const json::Value& return_type);

// Converts every element of `params_data` (which must be an array), in
// order; texts and counted boxes live in `arena`, and they refer to
// `params_data`, which must outlive them. Throws Error for a non-array and
// for the first faulty element (shape, type, count, conversion), and then
// for more than kMaxArguments elements.
std::span<Argument> ConvertParams(const json::Value& params_data,
                                  json::Arena* arena);

#endif  // LIBCALL_REQUEST_H_
