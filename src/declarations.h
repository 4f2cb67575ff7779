#ifndef LIBCALL_DECLARATIONS_H_
#define LIBCALL_DECLARATIONS_H_

// Declarations, an extension for sessions: a function described once and
// called by handle with its arguments alone, and types named once and used
// wherever a data_type stands.
//   {"declare": {"lib_path": L, "func_name": F, "params": [DESCRIPTION, ...],
//                "return_type": R, "variadic": B}}      answers its handle
//   {"declare": {"type": NAME, "data_type": T}}         answers NAME
//   {"declare": {"lib_path": L, "c": "double frexp(double x, int *e)"}}
//   {"declare": {"c": "struct point { int x; int y; };"}}
//                                        answer how the C was read
//   {"declare": {"lib_path": L, "include": "zlib.h", "defines": {N: V},
//                "flags": ["-I..."]}}    and so does a whole header
//   {"declare": {"callback": NAME, "function": SIGNATURE}}
//                                        answers its function pointer
//   {"declare": {"callback": NAME, "c": "int cmp(const void *, ...)"}}
//                                        and the SIGNATURE it was read as
//   {"call": HANDLE, "args": [V, ...], "varargs": [PARAMETER, ...]}
//   {"undeclare": HANDLE}, {"undeclare": NAME}

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arena.h"
#include "c_declaration.h"
#include "call.h"
#include "json.h"
#include "request.h"

// A function as declared: all that its calls share, worked out once.
struct DeclaredFunction {
  // What the plans and the description refer to: most functions' fit in
  // a kibibyte or two, and a header declares thousands.
  Arena arena{1024};
  void* function = nullptr;
  ResultSpec result;
  std::vector<ParamPlan> params;
  bool variadic = false;
  json::Value params_description;  // As declared, in `arena`.
  json::Value return_description;
  int calls_under_way = 0;  // Calls of it that have not returned.
  // Prepared once for calls without varargs, when it takes no structure by
  // value (whose placing each call works out).
  bool prepared = false;
  PreparedSignature signature;
  // Prepared, and every parameter's arguments read plainly when they are
  // plain (plain_arguments.h).
  bool plain = false;
};

// The declarations of a session.
class Declarations {
 public:
  // Declares the function `function` (lib_path, func_name, params,
  // return_type, variadic), faults naming `where`, and returns its handle.
  // Throws Error as Declare.
  uint64_t DeclareFunction(const json::Value& function, const Place& where,
                           const CallContext& context);

  // Calls the function declared as `handle` with the values `args` (one a
  // parameter, in order; null leaves an output box at zero; a count left
  // open is the value's length) and the parameter objects `varargs` (a
  // variadic declaration's), and writes the answer a full call would have,
  // out-parameters included. Throws Error for an unknown handle, a wrong
  // number of arguments, and as a call does (faults naming "args N" and
  // "varargs N").
  void Call(const json::Value& handle, const json::Value* args,
            const json::Value* varargs, const CallContext& context,
            Arena* arena, std::string* answer);

  // The arguments of a call of the function declared as `handle`, read
  // plainly from `text` (the JSON array of them) into `arena`; null where
  // that function is not declared, takes arguments not read plainly, or
  // `text` holds what is not read plainly. Throws only std::bad_alloc.
  const Argument* ReadPlainCall(uint64_t handle, std::string_view text,
                                Arena* arena) const;

  // Calls the function declared as `handle` with `arguments`, which
  // ReadPlainCall read, and writes its answer as Call does. Throws Error as
  // Call does once the arguments are made.
  void CallRead(uint64_t handle, const Argument* arguments,
                const CallContext& context, Arena* arena, std::string* answer);

  // Gives back the handle `handle`, or the callback declared by the name
  // `handle`. Throws Error for a handle or a name that is not declared, or
  // whose function or callback is being called.
  void Undeclare(const json::Value& handle, const CallContext& context,
                 std::string* answer);

  // The typedefs, tags and constants the session has declared in C.
  c::Names* c_names() { return &c_names_; }

  // The function declared as `handle` (a request's member), for a call of
  // it. Throws Error, naming `where`, for a handle that declares none.
  DeclaredFunction& ForCall(const json::Value& handle, const Place& where) {
    return Declared(handle, where);
  }

  // The function declared as `handle`, or null.
  const DeclaredFunction* Find(uint64_t handle) const;

  // The function `description` declares, worked out but not kept. Throws
  // as DeclareFunction.
  static std::unique_ptr<DeclaredFunction> Prepare(
      const json::Value& description, const Place& where,
      const CallContext& context);

 private:
  DeclaredFunction& Declared(const json::Value& handle, const Place& where);

  // By handle less one: handles are given in turn and never again.
  std::vector<std::unique_ptr<DeclaredFunction>> functions_;
  c::Names c_names_;  // The typedefs and tags declared in C.
};

#endif  // LIBCALL_DECLARATIONS_H_
