#ifndef LIBCALL_PLAIN_ARGUMENTS_H_
#define LIBCALL_PLAIN_ARGUMENTS_H_

// A declared call's arguments read from the text of their array straight
// into C values, when each is a plain token that its parameter takes as it
// stands: numbers, true, false, null for an output box, and strings of
// printable ASCII. The usual call is read so without making JSON values
// first; anything else is read the general way, which finds its faults.

#include <span>
#include <string_view>

#include "arena.h"
#include "native_call.h"
#include "request.h"

// Whether the arguments of `plan` may be read plainly: a scalar passed by
// value or in a box of one, or a text. Does not throw.
bool TakesPlainArguments(const ParamPlan& plan);

// Reads `text`, a JSON array of one argument for each of `plans` (each of
// which TakesPlainArguments), into `arguments` (room for plans.size()),
// boxes and texts in `arena`, exactly as MakeArgument makes them of the
// values that the JSON reader reads from `text`. False, leaving `arguments`
// unfinished, for anything it does not read plainly or that a parameter
// refuses (its fault is then found the general way). Throws only
// std::bad_alloc.
bool ReadPlainArguments(std::string_view text, std::span<const ParamPlan> plans,
                        Arena* arena, Argument* arguments);

#endif  // LIBCALL_PLAIN_ARGUMENTS_H_
