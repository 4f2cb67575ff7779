#include "request_server.h"

#include "batch_call.h"
#include "call.h"
#include "declare_request.h"
#include "error.h"
#include "request_members.h"

RequestServer::RequestServer(Callbacks* callbacks,
                             const std::vector<std::string>* readable) {
  context_.dialect = Dialect::kSession;
  context_.libraries = &libraries_;
  if (readable != nullptr) libraries_.ReadWithin(readable);
  context_.callbacks = callbacks;
  context_.shapes = &shapes_;
  context_.prepared = &prepared_;
  context_.results = &results_;
}

void RequestServer::Serve(const HostLine& line, Arena& arena, size_t depth,
                          RequestLimits* limits, Channels* channels,
                          const json::Value** tag, std::string* answer) {
  if (line.kind == HostLine::Kind::kCallByHandle) {
    if (limits->default_timeout() > 0) [[unlikely]] {
      limits->Begin(depth, limits->default_timeout(), line.tagged, line.tag);
    }
    if (line.arguments != nullptr) [[likely]] {
      declarations_.CallRead(line.handle, line.arguments, context_, &arena,
                             answer);
      return;
    }
    declarations_.Call(json::Value::Unsigned(line.handle), &line.message,
                       nullptr, context_, &arena, answer);
    return;
  }
  const json::Value& request = line.message;
  if (!request.is_object()) {
    throw Error(
        "a request must be an object with lib_path, func_name, params and "
        "return_type");
  }
  RequestMembers members = ReadRequestMembers(request);
  *tag = members.tag;
  if (members.tag != nullptr) {
    channels->owed_tagged = true;
    channels->owed_tag = members.tag->magnitude();
  }
  if (limits->default_timeout() > 0 || members.timeout != nullptr)
      [[unlikely]] {
    limits->Begin(depth, limits->LimitOf(members.timeout),
                  members.tag != nullptr,
                  members.tag != nullptr ? members.tag->magnitude() : 0);
  }
  if (!members.others) [[likely]] {
    LineRequest call(members);
    Call(call, context_, &arena, answer);
    return;
  }
  if (members.rows != nullptr) [[unlikely]] {
    CallBatch(declarations_.ForCall(*members.call, Place("call")),
              *members.rows, *members.args, members.results, memory_, &batch_,
              context_, &arena, answer);
    return;
  }
  if (members.call != nullptr) {
    declarations_.Call(*members.call, members.args, members.varargs, context_,
                       &arena, answer);
    return;
  }
  if (members.memory != nullptr) {
    memory_.Serve(*members.memory, request, &shapes_, &arena, answer);
    return;
  }
  if (members.declare != nullptr) [[unlikely]] {
    ServeDeclare(*members.declare, context_, &arena, &declarations_, answer);
    return;
  }
  if (members.undeclare != nullptr) [[unlikely]] {
    declarations_.Undeclare(*members.undeclare, context_, answer);
    return;
  }
  LineRequest call(members);
  Call(call, context_, &arena, answer);
}
