#ifndef LIBCALL_CALLBACK_LINE_H_
#define LIBCALL_CALLBACK_LINE_H_

// A call of a callback as its line to the host, {"callback": NAME, "args":
// [...]}, each argument read as a result of its description is; and the
// host's return as the callback's result.

#include <cstdint>
#include <string>

#include "arena.h"
#include "callback_signature.h"
#include "description.h"
#include "json.h"

// Writes to `line` (replacing what it held) the line of a call of
// `signature` with `args` (libffi's), its "id" when `id` is not 0, values
// in `arena`. Throws Error for an argument that cannot be read (a null
// pointer with no value, a count out of range) and for a line past
// kMaxAnswer.
void WriteCallbackLine(const CallbackSignature& signature, void** args,
                       uint64_t id, Arena* arena, std::string* line);

// Stores the host's return value `value` as the callback's result at
// `result`, described by `description`: an integer narrower than ffi_arg
// widened to it, as libffi wants. Throws Error for a value of the wrong
// kind.
void StoreCallbackResult(const json::Value& value,
                         const ResultSpec& description, void* result);

#endif  // LIBCALL_CALLBACK_LINE_H_
