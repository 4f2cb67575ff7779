#ifndef LIBCALL_POINTER_ARGUMENTS_H_
#define LIBCALL_POINTER_ARGUMENTS_H_

// A declared function's arguments as C means its pointers. A pointer
// parameter (a text, a box, a counted box or buffer, a record's box, a
// pointer to void, a callback) takes, at each call:
//   null             the null pointer; but a parameter reported at a size
//                    it knows (an output box, `_Out_ T *`) gets its box,
//                    at zero, as before;
//   {"address": N}   the address N as it is, for any pointer but a
//                    record's (whose values are objects);
//   a number         an address, where the pointer's values are no numbers
//                    (texts, buffers, counted boxes, records, pointers to
//                    void, callbacks); a box of a scalar takes it as its
//                    value;
//   true             a callback parameter: a callback of the call, whose
//                    calls come as callback lines;
//   a declared callback's name, for a callback parameter;
//   a value          copied into room that lives for the call, reported
//                    after it when the parameter is an out-parameter: a
//                    text, bytes (base64), a list (an array as long as it,
//                    for a box of one too), a record, a scalar.
// An address given is passed as it is and never read back: an
// out-parameter given one is not reported.

#include "arena.h"
#include "arrays.h"
#include "callback.h"
#include "json.h"
#include "native_call.h"
#include "request.h"

// The count of a declared box whose count each call's argument tells: a
// list's elements, base64's bytes, a text's bytes and its NUL. Throws Error,
// naming `where`, for any other value and for more than kMaxCount.
size_t OpenCount(const ParamPlan& plan, const json::Value& value,
                 const Place& where);

// Makes `arg` (the default Argument beforehand) of the declared parameter
// `plan` and a call's argument `value`, as above; boxes, texts and closures
// as MakeArgument makes them. Throws Error, naming `where`, as MakeArgument,
// and for an argument no pointer form takes.
void MakeDeclaredArgument(const ParamPlan& plan, const json::Value& value,
                          const Place& where, CountBudget* budget,
                          Callbacks* callbacks, Arena* arena,
                          ShapeCache* shapes, Argument* arg);

#endif  // LIBCALL_POINTER_ARGUMENTS_H_
