#ifndef LIBCALL_CALLBACK_H_
#define LIBCALL_CALLBACK_H_

// Callbacks across the process boundary, an extension for sessions: a
// parameter whose data_type is {"function": {"params": [DESC, ...],
// "return_type": DESC}} passes a libffi closure. When native code calls it,
// the host is asked on the answer channel ({"callback": NAME, "args": [...]})
// and answers with {"return": V}, after serving any requests it sends first.

#include <ffi.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arena.h"
#include "json.h"
#include "native_call.h"

// What a callback needs of the session it belongs to.
class CallbackHost {
 public:
  virtual ~CallbackHost() = default;
  // Writes `line` to the host, then serves the requests it sends until it
  // sends a return, whose value goes to `accept`. A line that is neither a
  // request nor a return is a fault: its description goes in `fault`, and
  // `accept` is not called. Ends the process when the host cannot be
  // written to or its input ends.
  virtual void Ask(std::string_view line,
                   const std::function<void(const json::Value&)>& accept,
                   std::string* fault) = 0;
};

// Ends the process with status 1 and `message` in the error document on
// standard error; for what happens where no answer can be given.
using Abandon = void (*)(std::string_view message);

// The callbacks of a session: their closures, and the requests they belong
// to, innermost last (a callback may serve a request that has callbacks of
// its own).
class Callbacks {
 public:
  Callbacks(CallbackHost& host, Abandon abandon);
  ~Callbacks();
  Callbacks(const Callbacks&) = delete;
  Callbacks& operator=(const Callbacks&) = delete;

  // A request begins (on the thread that made the Callbacks); the
  // callbacks made until EndRequest belong to it.
  void BeginRequest();
  // The current request's call was made: its callbacks reached native
  // code, which may have kept them. Gives their first fault ("callback
  // 'cmp': ..."), or the empty string.
  const std::string& CallMade();
  // The current request is answered: its callbacks may no longer be
  // called. Those of a call that was made are retired: one that native code
  // kept and calls later ends the process, naming it, for its closure is
  // never freed or handed out again (about 120 bytes for the rest of the
  // process). Those of a request refused before its call reached nobody,
  // and are freed.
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

  struct Slot;
  struct Frame;

 private:
  friend void CallbackEntry(ffi_cif*, void*, void**, void*);
  void Answer(Slot& slot, void* result, void** args);

  CallbackHost& host_;
  Abandon abandon_;
  pid_t process_;           // The session's,
  std::thread::id thread_;  // and its thread, which serves every request.
  // The frames of the requests begun and not ended, the first active_;
  // the rest wait for deeper requests to come.
  std::vector<std::unique_ptr<Frame>> frames_;
  size_t active_ = 0;
};

#endif  // LIBCALL_CALLBACK_H_
