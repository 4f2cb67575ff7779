#ifndef LIBCALL_CALLBACK_H_
#define LIBCALL_CALLBACK_H_

// Callbacks across the process boundary, an extension for sessions: a
// parameter whose data_type is {"function": {"params": [DESC, ...],
// "return_type": DESC}} passes a libffi closure. When native code calls it,
// on any thread, the host is asked on the answer channel ({"callback": NAME,
// "args": [...]}) and answers with {"return": V}, after serving any
// requests it sends first. A request's callbacks live until it is answered;
// a callback declared on its own lives until it is given back.

#include <ffi.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "gate.h"
#include "json.h"
#include "native_call.h"
#include "shape_cache.h"

// What a callback needs of the session it belongs to.
class CallbackHost {
 public:
  virtual ~CallbackHost() = default;
  // Writes `line` to the host, then serves the requests it sends until it
  // sends the return that answers it (one with `id`, or the next without
  // one while this is the innermost exchange), whose value goes to
  // `accept`. A line that is neither a request nor a return is a fault:
  // its description goes in `fault`, and `accept` is not called. Ends the
  // process when the host cannot be written to or its input ends. Called
  // with the gate held, on the thread that called the callback.
  virtual void Ask(std::string_view line, uint64_t id,
                   const std::function<void(const json::Value&)>& accept,
                   std::string* fault) = 0;
  // Tells the host of a fault that no answer can carry (a declared
  // callback's, called between requests). Does not throw.
  virtual void Complain(std::string_view message) = 0;
};

// Ends the process with status 1 and `message` in the error document on
// standard error; for what happens where no answer can be given.
using Abandon = void (*)(std::string_view message);

// The callbacks of a session: their closures, the requests they belong to,
// innermost last (a callback may serve a request that has callbacks of its
// own), those declared to last, and the gate through which every thread
// that calls one comes in.
class Callbacks {
 public:
  // The gate is held by the thread that makes the Callbacks.
  Callbacks(CallbackHost& host, Abandon abandon);
  // Retires every callback: one called after is named, and ends the
  // process.
  ~Callbacks();
  Callbacks(const Callbacks&) = delete;
  Callbacks& operator=(const Callbacks&) = delete;

  // A request begins; the callbacks made until EndRequest belong to it.
  void BeginRequest();
  // The current request's call was made: its callbacks reached native
  // code, which may have kept them. Gives their first fault ("callback
  // 'cmp': ..."), or the empty string.
  const std::string& CallMade();
  // The current request is answered: its callbacks may no longer be
  // called. Those of a call that was made are retired: one that native code
  // kept and calls later ends the process, naming it, for its closure is
  // never freed or handed out again (about 200 bytes for the rest of the
  // process, more for structures passed by value). Those of a request
  // refused before its call reached nobody, and are freed.
  void EndRequest();

  // Checks what Make checks of a callback parameter, without making
  // anything. Throws Error as Make.
  static void Check(const json::Value& function, const json::Value* name,
                    const Place& where, ShapeCache* shapes);

  // The function pointer for a callback parameter of the current request:
  // `function` is the data_type's "function" member, `name` the parameter's
  // name; the signature lives in `arena`, which must outlive the request,
  // its structures kept in `shapes` when given.
  // Throws Error, naming `where`, for a signature that is not
  // {"params": [...], "return_type": ...}, a faulty description in it, or
  // a missing name.
  void* Make(const json::Value& function, const json::Value* name,
             const Place& where, Arena* arena, ShapeCache* shapes = nullptr);

  // Declares the callback `name` of the signature `function`, which lives
  // until Forget or the session's end, and returns its function pointer.
  // Throws Error for a name that is not a string or is declared already,
  // and as Make.
  void* Declare(const json::Value& name, const json::Value& function,
                const Place& where, ShapeCache* shapes);
  // The function pointer of the declared callback `name`, passed for a
  // callback parameter `param_name` of the signature `function`. Throws
  // Error, naming `where`, for a name not declared, and for a callback
  // declared to pass or read its values otherwise than `function` says.
  void* Declared(std::string_view name, const json::Value& function,
                 const json::Value* param_name, const Place& where,
                 ShapeCache* shapes) const;
  // Gives back the declared callback `name`: called after, it ends the
  // process, naming it. Throws Error, naming `where`, for a name not
  // declared, and for a callback whose call is being answered.
  void Forget(std::string_view name, const Place& where);

  // The gate to open while native code runs, or null while no callback
  // lives that could come in. Does not throw.
  Gate* GateForCall() { return live_ > 0 ? gate_.get() : nullptr; }
  // Whether a declared callback lives, which may come in between requests.
  bool DeclaredAny() const { return !declared_.empty(); }
  Gate& gate() { return *gate_; }

  struct Slot;
  struct Frame;
  struct Port;

 private:
  friend void CallbackEntry(ffi_cif*, void*, void**, void*);
  void Answer(Slot& slot, void* result, void** args);
  // A slot for `function` and `name`, its port's closure ready: its
  // signature in `arena` (null: the slot's own). Throws as Make.
  std::unique_ptr<Slot> MakeSlot(const json::Value& function,
                                 const json::Value* name, const Place& where,
                                 Arena* arena, ShapeCache* shapes);
  // Retires `slot`, whose call was made: its port says `late` to a call
  // that comes after.
  void Retire(Slot* slot, const char* late);

  CallbackHost& host_;
  Abandon abandon_;
  pid_t process_;  // The session's.
  std::shared_ptr<Gate> gate_;
  // The frames of the requests begun and not ended, the first active_;
  // the rest wait for deeper requests to come.
  std::vector<std::unique_ptr<Frame>> frames_;
  size_t active_ = 0;
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> declared_;
  size_t live_ = 0;       // Callbacks that may be called: made or declared.
  uint64_t last_id_ = 0;  // Of the last declared callback's call.
  std::string line_;      // The callback line being made.
};

#endif  // LIBCALL_CALLBACK_H_
