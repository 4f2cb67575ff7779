#ifndef LIBCALL_BATCH_CALL_H_
#define LIBCALL_BATCH_CALL_H_

// A call in bulk of a declared function: one request that calls it once
// for each row of packed C arguments, in native code,
//   {"call": H, "rows": N, "args": BYTES, "results": ADDRESS}
// BYTES the rows as base64, or the address where they lie (session memory,
// or memory the host vouches for); a row lays its arguments out as a C
// structure of the parameters' types would. The results, packed as an
// array of the result's type, are written at "results" when given,
// answered {"result": {"rows": N}}; else answered as base64,
// {"result": {"rows": N, "results": BYTES}}. Parameters are numbers and
// addresses by value; the result a number, an address, or void.

#include <atomic>
#include <cstdint>
#include <string>

#include "arena.h"
#include "call.h"
#include "declarations.h"
#include "json.h"
#include "memory.h"

// How far the batch under way has gone, told in a time limit's document
// and, through shared memory, to a host whose session crashed.
struct BatchProgress {
  std::atomic<uint64_t> own[2] = {0, 0};
  // The row being called, and the rows of the batch under way (0: none):
  // `own`, or two words of the shared channel's header.
  std::atomic<uint64_t>* row = &own[0];
  std::atomic<uint64_t>* rows = &own[1];
};

// Serves the batch call of `function` that the request's members `rows`,
// `args` and `results` (null when not given) ask for, and writes its answer
// to `answer`; `progress` follows it. Throws Error for a function that
// cannot be called so (a parameter or result of another kind, varargs), a
// row count past 2^32, bytes that are not a whole number of rows, rows or
// results that would run past an allocation of `memory`'s.
void CallBatch(DeclaredFunction& function, const json::Value& rows,
               const json::Value& args, const json::Value* results,
               const SessionMemory& memory, BatchProgress* progress,
               const CallContext& context, Arena* arena, std::string* answer);

#endif  // LIBCALL_BATCH_CALL_H_
