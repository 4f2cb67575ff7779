#ifndef LIBCALL_REQUEST_H_
#define LIBCALL_REQUEST_H_

// A call's parameter objects, as JSON values, turned into its arguments:
// values, boxes, texts and callbacks.

#include <span>

#include "arena.h"
#include "arrays.h"
#include "callback.h"
#include "description.h"
#include "json.h"
#include "native_call.h"

// Converts every element of `params_data` (which must be an array), in
// order, read in `dialect`; values, boxes and texts live in `arena`, and may
// refer to `params_data`, which must outlive them. Counted boxes take their
// elements from `budget`; callback parameters get their closures from
// `callbacks` (a session's; null in a one-shot run, where they are
// refused); structure shapes are kept in `shapes` when given. Throws Error
// for a non-array and for the first faulty element (shape, type, count,
// variadic order, callback, conversion, and in a session a member it does
// not know), and then for more than kMaxArguments elements.
std::span<Argument> ConvertParams(const json::Value& params_data,
                                  Dialect dialect, CountBudget* budget,
                                  Arena* arena, Callbacks* callbacks = nullptr,
                                  ShapeCache* shapes = nullptr);

#endif  // LIBCALL_REQUEST_H_
