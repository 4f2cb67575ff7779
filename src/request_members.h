#ifndef LIBCALL_REQUEST_MEMBERS_H_
#define LIBCALL_REQUEST_MEMBERS_H_

// The members of a session's request line, found in one pass, and the
// checks of how they mix: what the line asks for (a call, a memory
// request, a declaration, a call by handle, a handle given back), its tag
// and its time limit; and a request line's call as a call's request.

#include <string>
#include <string_view>

#include "arena.h"
#include "call.h"
#include "error.h"
#include "json.h"

// The members of a request line that tell what it asks for, found in one
// pass: a call's four, or one memory request's member (and a read's or a
// write's "as").
struct RequestMembers {
  const json::Value* lib_path = nullptr;
  const json::Value* func_name = nullptr;
  const json::Value* params = nullptr;
  const json::Value* return_type = nullptr;
  const json::Member* memory = nullptr;  // alloc, read, write, free, layout.
  const json::Member* as = nullptr;
  // Declarations: a declaration, a call by handle with its arguments, a
  // handle given back.
  const json::Value* declare = nullptr;
  const json::Value* call = nullptr;
  const json::Value* args = nullptr;
  const json::Value* varargs = nullptr;
  const json::Value* undeclare = nullptr;
  const json::Value* tag = nullptr;      // Which the answer repeats.
  const json::Value* timeout = nullptr;  // Its time limit, in seconds.
  // A call by handle in bulk (batch_call.h): its rows, and where its
  // results go.
  const json::Value* rows = nullptr;
  const json::Value* results = nullptr;
  // Whether any member but a call's four was found, so that a call's line
  // is told apart from the others with one test.
  bool others = false;
};

// The request line names its faults so.
inline constexpr Place kRequest("request");

// Whether `value` is an integer from 0 to 2^64 - 1, as tags and ids are.
// Does not throw.
bool IsId(const json::Value* value);

// `tag` when it is a request's tag, which its answer repeats; null for
// anything else. Does not throw.
const json::Value* TagOf(const json::Value* tag);

// The members of the object `request`. Throws Error for an unknown member
// (with the nearest known one offered), a return (no callback waits for
// one), a tag or an "in" that is no id, and members that do not mix.
RequestMembers ReadRequestMembers(const json::Value& request);

// A request line's call as a call's request. All four members must be
// there before anything is opened, as all four options must.
class LineRequest : public CallRequest {
 public:
  explicit LineRequest(const RequestMembers& members)
      : lib_path_(Required(members.lib_path, "lib_path")),
        func_name_(Required(members.func_name, "func_name")),
        params_(Required(members.params, "params")),
        return_type_(Required(members.return_type, "return_type")) {}

  std::string_view LibPath(Arena* arena) override {
    return LoaderName(lib_path_, "lib_path", arena);
  }
  std::string_view FuncName(Arena* arena) override {
    return LoaderName(func_name_, "func_name", arena);
  }
  json::Value ReturnType(Arena*) override { return return_type_; }
  json::Value Params(Arena*) override { return params_; }

 private:
  static const json::Value& Required(const json::Value* member,
                                     std::string_view key) {
    if (member == nullptr) FailMissing(key);
    return *member;
  }

  const json::Value& lib_path_;
  const json::Value& func_name_;
  const json::Value& params_;
  const json::Value& return_type_;
};

#endif  // LIBCALL_REQUEST_MEMBERS_H_
