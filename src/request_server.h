#ifndef LIBCALL_REQUEST_SERVER_H_
#define LIBCALL_REQUEST_SERVER_H_

// What a session keeps from request to request (its libraries, structure
// shapes, calls' preparations, memory and declarations) and the serving of
// each kind of request: one function tells the kind, each is served in its
// room (call.h, declarations.h, memory.h, declare_request.h).

#include <cstddef>
#include <string>
#include <vector>

#include "arena.h"
#include "batch_call.h"
#include "call.h"
#include "callback.h"
#include "channel.h"
#include "declarations.h"
#include "host_line.h"
#include "json.h"
#include "memory.h"
#include "native_call.h"
#include "request_limits.h"
#include "shape_cache.h"
#include "stack.h"

class RequestServer {
 public:
  // `callbacks` (which must outlive it) are the session's; libraries are
  // opened within `readable` (native_call.h) when given.
  RequestServer(Callbacks* callbacks, const std::vector<std::string>* readable);
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;

  // The stack of the thread that serves from now on, and that one.
  void UseStack(const StackRoom* stack) { context_.stack = stack; }
  const StackRoom* stack() const { return context_.stack; }

  const Declarations& declarations() const { return declarations_; }
  SessionMemory& memory() { return memory_; }
  // How far the call in bulk under way has gone.
  BatchProgress& batch() { return batch_; }

  // Serves the request `line` (not a return: the session's) at `depth`,
  // its values in `arena`, and writes its answer line to `answer` without
  // the tag, which goes to `*tag` once the request's members are read; its
  // time limit begins in `limits`, and `channels`' owed answer takes its
  // tag. Throws Error for the request's faults, and std::bad_alloc.
  void Serve(const HostLine& line, Arena& arena, size_t depth,
             RequestLimits* limits, Channels* channels, const json::Value** tag,
             std::string* answer);

 private:
  Libraries libraries_;
  ShapeCache shapes_;
  PreparedCalls prepared_;
  KeptResultSpec results_;
  SessionMemory memory_;
  Declarations declarations_;
  BatchProgress batch_;
  CallContext context_;
};

#endif  // LIBCALL_REQUEST_SERVER_H_
