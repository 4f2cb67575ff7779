#ifndef LIBCALL_CALL_H_
#define LIBCALL_CALL_H_

// One call from its request to its answer line: the library, the function,
// the return descriptor, the parameters, the native call and the answer,
// with faults found in that order (the contract's), whichever driver asks.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "callback.h"
#include "description.h"
#include "json.h"
#include "libraries.h"
#include "native_call.h"
#include "shape_cache.h"
#include "stack.h"

// What a call is asked with. Each part is read when the call reaches it, so
// that its faults come in the contract's order. What the parts give must
// live until the answer is written.
class CallRequest {
 public:
  virtual ~CallRequest() = default;
  // The library's path and the function's name, as the loader takes them.
  // Throw Error for a name that cannot be one.
  virtual std::string_view LibPath(Arena* arena) = 0;
  virtual std::string_view FuncName(Arena* arena) = 0;
  // The return descriptor (the empty string for void) and the array of
  // parameter objects. Throw Error for JSON that cannot be read.
  virtual json::Value ReturnType(Arena* arena) = 0;
  virtual json::Value Params(Arena* arena) = 0;
};

// A path or a symbol name given as the JSON string `value` (its member
// `key`), as the bytes the loader takes: lone surrogates U+DC80..U+DCFF
// stand for the bytes 0x80..0xFF, as in text buffers; plain ASCII, the
// usual case, is the text itself (told inline), other bytes are decoded
// into `arena`. Throws Error for a non-string, a NUL (which would cut the
// name short) and another lone surrogate.
inline std::string_view LoaderName(const json::Value& value,
                                   std::string_view key, Arena* arena);

// LoaderName of what is not plain ASCII. Throws as LoaderName.
std::string_view NameOfAnyText(const json::Value& value, std::string_view key,
                               Arena* arena);

inline std::string_view LoaderName(const json::Value& value,
                                   std::string_view key, Arena* arena) {
  return value.is_plain() ? value.text() : NameOfAnyText(value, key, arena);
}

// What the calls of a run share. A one-shot run shares nothing: its library
// is opened and its symbol looked up once, and callbacks are refused.
struct CallContext {
  Dialect dialect = Dialect::kContract;  // How the request is read.
  const StackRoom* stack = nullptr;      // Of the thread serving the run.
  Libraries* libraries = nullptr;        // A session's, kept from call to call.
  Callbacks* callbacks = nullptr;        // A session's callbacks.
  ShapeCache* shapes = nullptr;          // Structure shapes kept,
  PreparedCalls* prepared = nullptr;     // the calls' preparations,
  KeptResultSpec* results = nullptr;     // the last return descriptor.
  // Where libraries may be opened without `libraries` (OpenLibrary's).
  const std::vector<std::string>* readable = nullptr;
};

// Makes the call that `request` asks for and writes its answer line to
// `answer` (replacing what it held); everything of the call lives in
// `arena`; `context.stack` must be given. Throws Error for any fault, in the
// contract's order (the library, the function, the return descriptor, the
// parameters; then arguments passed by value that the stack has no room
// for; then the call's, a callback's once the call returns, and the
// answer's), and std::bad_alloc.
void Call(CallRequest& request, const CallContext& context, Arena* arena,
          std::string* answer);

// The call's own part of Call: calls `function` with `arguments`, made
// already, as `result` describes, and writes the answer line to `answer`.
// Throws Error for a call refused before it is made, a callback's fault once
// it returns, and the answer's faults.
void CallWith(void* function, const ResultSpec& result,
              std::span<const Argument> arguments, const CallContext& context,
              Arena* arena, std::string* answer);

// CallWith for a function whose `signature` was prepared for `arguments`.
void CallPreparedWith(void* function, const PreparedSignature& signature,
                      const ResultSpec& result,
                      std::span<const Argument> arguments,
                      const CallContext& context, Arena* arena,
                      std::string* answer);

#endif  // LIBCALL_CALL_H_
