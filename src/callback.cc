#include "callback.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "answer.h"
#include "arrays.h"
#include "callback_line.h"
#include "callback_signature.h"
#include "description.h"
#include "error.h"
#include "members.h"
#include "placement.h"
#include "stack.h"
#include "values.h"

struct Callbacks::Frame {
  std::string fault;
  std::vector<Slot*> slots;
  bool call_made = false;  // Its slots reached native code.
};

namespace {

// How libffi passes a value that `description` describes.
ffi_type* PassedAs(const ResultSpec& description) {
  return description.returns_address() ? &ffi_type_pointer
                                       : description.shape->ffi;
}

// A callback whose records nest this deep or deeper looks first whether
// the stack of the thread that called it has room to read and write them,
// at most this many bytes a level.
constexpr unsigned kCheckedDepth = 8;
constexpr size_t kStackPerLevel = 512;

// The room of a callback line kept for the next, at most.
constexpr size_t kKeptLine = size_t{1} << 16;

// A label of a late call's message holds at most this many bytes of the
// callback's name.
constexpr size_t kLateLabel = 80;

}  // namespace

// What native code holds of a callback: its closure and the signature
// libffi reads to call it, which last as long as the closure does. A port
// that native code may have reached is never freed, so that a call at any
// time, on any thread, reaches this and nothing that was given back.
struct Callbacks::Port {
  ffi_closure* closure = nullptr;
  void* code = nullptr;
  ffi_cif cif;
  std::vector<ffi_type*> types;  // The cif's.
  // Where each parameter is among them, when padding words come between
  // (before an arm64 128-bit integer); empty when they do not.
  std::vector<unsigned> positions;
  // Copies of the structure types among them, which outlive the shapes
  // they were made of; made for the few callbacks that take structures.
  struct Copies {
    std::deque<ffi_type> types;
    std::deque<std::vector<ffi_type*>> elements;
  };
  std::unique_ptr<Copies> copies;
  std::shared_ptr<Gate> gate;
  Abandon abandon = nullptr;
  pid_t process = 0;
  std::string label;  // "callback 'NAME'", cut short.
  // Set once the callback may no longer be called (under the gate), read
  // first without it; `late` then says why a call is refused.
  std::atomic<bool> retired{false};
  const char* late = "";
  Slot* slot = nullptr;  // While it may be called; under the gate.
  // Calls that came in and have not returned, those still waiting at the
  // gate among them: a callback is not given back while one is.
  std::atomic<int> calls{0};

  ~Port() {
    if (closure != nullptr) ffi_closure_free(closure);
  }

  // `type` as the port keeps it: libffi's own scalars as they are, a
  // structure's copied with its elements.
  ffi_type* Keep(ffi_type* type) {
    if (type->type != FFI_TYPE_STRUCT) return type;
    if (copies == nullptr) copies = std::make_unique<Copies>();
    size_t count = 0;
    while (type->elements[count] != nullptr) ++count;
    std::vector<ffi_type*>& kept =
        copies->elements.emplace_back(count + 1, nullptr);
    for (size_t i = 0; i < count; ++i) kept[i] = Keep(type->elements[i]);
    ffi_type& copy = copies->types.emplace_back(*type);
    copy.elements = kept.data();
    return &copy;
  }
};

struct Callbacks::Slot : CallbackSignature {
  Callbacks* owner = nullptr;
  Frame* frame = nullptr;  // The request's; null for a declared callback.
  std::unique_ptr<Port> port;
  std::unique_ptr<Arena> arena;  // A declared callback's signature's.
};

namespace {

// Ports that native code may still hold, kept where the end of the process
// still finds them: a closure that native code calls from an exit handler
// must still lead somewhere.
std::deque<std::unique_ptr<Callbacks::Port>>& RetiredPorts() {
  static auto* retired = new std::deque<std::unique_ptr<Callbacks::Port>>;
  return *retired;
}

// Ends the process for a call of a callback that may no longer be called.
[[noreturn]] void AbandonLate(const Callbacks::Port& port) {
  port.abandon(port.label + " " + port.late);
  std::abort();  // An abandon does not return.
}

}  // namespace

void CallbackEntry(ffi_cif*, void* result, void** args, void* user_data) {
  auto* port = static_cast<Callbacks::Port*>(user_data);
  port->calls.fetch_add(1);
  if (port->retired.load()) AbandonLate(*port);
  // A forked child has no way to the host, and a copy of the gate that
  // nobody opens.
  if (getpid() != port->process) {
    port->abandon(port->label +
                  " was called in a child process of the session");
  }
  // Retired while this call waited at the gate: the gate may stay shut
  // for good then, and Retire wakes the call.
  if (!port->gate->Enter(&port->retired)) AbandonLate(*port);
  Callbacks::Slot* slot = port->slot;
  if (slot == nullptr) {
    port->gate->Leave();
    AbandonLate(*port);
  }
  if (port->positions.empty()) {
    slot->owner->Answer(*slot, result, args);
  } else {
    // The parameters' values without the padding words between them.
    std::vector<void*> values;
    for (unsigned position : port->positions) values.push_back(args[position]);
    slot->owner->Answer(*slot, result, values.data());
  }
  port->calls.fetch_sub(1, std::memory_order_acq_rel);
  port->gate->Leave();
}

Callbacks::Callbacks(CallbackHost& host, Abandon abandon)
    : host_(host),
      abandon_(abandon),
      process_(getpid()),
      gate_(std::make_shared<Gate>()) {}

Callbacks::~Callbacks() {
  while (active_ > 0) EndRequest();
  for (auto& [name, slot] : declared_) {
    Retire(slot.release(), "was called after its session ended");
  }
}

void Callbacks::BeginRequest() {
  // Frames are kept for the next requests at their depth.
  if (active_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
  ++active_;
}

void Callbacks::EndRequest() {
  // Frames of deeper requests, nested through callbacks, are given back as
  // they unwind.
  if (frames_.size() > active_ + 1) frames_.resize(active_ + 1);
  Frame& frame = *frames_[--active_];
  frame.fault.clear();
  bool call_made = frame.call_made;
  frame.call_made = false;
  if (frame.slots.empty()) return;
  live_ -= frame.slots.size();
  for (Slot* slot : frame.slots) {
    if (call_made) {
      Retire(slot, "was called after its request was answered");
    } else {
      delete slot;  // Its closure reached nobody: freed with its port.
    }
  }
  frame.slots.clear();
}

void Callbacks::Retire(Slot* slot, const char* late) {
  std::unique_ptr<Port> port = std::move(slot->port);
  port->late = late;
  port->slot = nullptr;
  port->retired.store(true);
  // A call waiting at the gate learns it was retired. A call counts itself
  // before it looks at `retired`: one not counted yet sees it.
  if (port->calls.load() != 0) port->gate->Wake();
  delete slot;
  RetiredPorts().push_back(std::move(port));
}

const std::string& Callbacks::CallMade() {
  Frame& frame = *frames_[active_ - 1];
  frame.call_made = true;
  return frame.fault;
}

void Callbacks::Check(const json::Value& function, const json::Value* name,
                      const Place& where, ShapeCache* shapes) {
  Arena arena;
  CallbackSignature signature;
  ReadCallbackSignature(function, name, where, &arena, shapes, &signature);
}

std::unique_ptr<Callbacks::Slot> Callbacks::MakeSlot(
    const json::Value& function, const json::Value* name, const Place& where,
    Arena* arena, ShapeCache* shapes) {
  auto slot = std::make_unique<Slot>();
  const json::Value* signature = &function;
  json::Value lasting;
  if (arena == nullptr) {
    slot->arena = std::make_unique<Arena>();
    arena = slot->arena.get();
    // The shapes read from it hold its names, which must outlive the
    // request when the shape cache has no room to keep them.
    lasting = json::DeepCopy(function, arena);
    signature = &lasting;
  }
  ReadCallbackSignature(*signature, name, where, arena, shapes, slot.get());
  slot->owner = this;
  slot->port = std::make_unique<Port>();
  Port& port = *slot->port;
  port.gate = gate_;
  port.abandon = abandon_;
  port.process = process_;
  port.label = slot->label;
  if (port.label.size() > kLateLabel) {
    port.label.replace(kLateLabel - 4, std::string::npos, "...'");
  }
  port.slot = slot.get();
  std::vector<ffi_type*> params;
  for (const ResultSpec& param : slot->params) {
    params.push_back(port.Keep(PassedAs(param)));
  }
  ffi_type* result = PlaceResult(port.Keep(PassedAs(slot->result)));
  port.types = PlaceParameters(params, result, &port.positions);
  if (port.types.size() == params.size()) port.positions.clear();
  size_t count = port.types.size();
  port.types.push_back(nullptr);
  if (ffi_prep_cif(&port.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count),
                   result, port.types.data()) != FFI_OK) {
    throw Error(where.Message("libffi cannot prepare the callback"));
  }
  port.closure = static_cast<ffi_closure*>(
      ffi_closure_alloc(sizeof(ffi_closure), &port.code));
  if (port.closure == nullptr) throw std::bad_alloc();
  if (ffi_prep_closure_loc(port.closure, &port.cif, CallbackEntry, &port,
                           port.code) != FFI_OK) {
    throw Error(where.Message("libffi cannot make the callback"));
  }
  return slot;
}

void* Callbacks::Make(const json::Value& function, const json::Value* name,
                      const Place& where, Arena* arena, ShapeCache* shapes) {
  std::unique_ptr<Slot> slot = MakeSlot(function, name, where, arena, shapes);
  slot->frame = frames_[active_ - 1].get();
  slot->frame->slots.push_back(slot.get());
  ++live_;
  return slot.release()->port->code;
}

void* Callbacks::Declare(const json::Value& name, const json::Value& function,
                         const Place& where, ShapeCache* shapes) {
  if (!name.is_string() || name.text().empty()) {
    throw Error(where.Message("a callback's name is a string, not empty"));
  }
  if (declared_.count(name.text()) != 0) {
    throw Error(where.Message("a callback is declared as " +
                              TextForMessage(name) + " already"));
  }
  std::unique_ptr<Slot> slot =
      MakeSlot(function, &name, where, nullptr, shapes);
  void* code = slot->port->code;
  declared_.emplace(std::string(name.text()), std::move(slot));
  ++live_;
  return code;
}

namespace {

[[noreturn]] void FailNotDeclared(std::string_view name, const Place& where) {
  throw Error(where.Message("no callback is declared as " +
                            TextForMessage(json::Value::String(name))));
}

}  // namespace

void* Callbacks::Declared(std::string_view name, const json::Value& function,
                          const json::Value* param_name, const Place& where,
                          ShapeCache* shapes) const {
  auto found = declared_.find(name);
  if (found == declared_.end()) FailNotDeclared(name, where);
  const Slot& declared = *found->second;
  // The parameter says what the function calls it with: a callback that
  // reads otherwise would read what is not there.
  Arena arena;
  CallbackSignature expected;
  json::Value label =
      param_name != nullptr ? *param_name : json::Value::String(name);
  ReadCallbackSignature(function, &label, where, &arena, shapes, &expected);
  bool same = expected.params.size() == declared.params.size() &&
              SameReading(expected.result, declared.result);
  for (size_t i = 0; same && i < expected.params.size(); ++i) {
    same = SameReading(expected.params[i], declared.params[i]);
  }
  if (!same) {
    throw Error(where.Message(declared.label +
                              " is declared with another signature than "
                              "this parameter's"));
  }
  return declared.port->code;
}

void Callbacks::Forget(std::string_view name, const Place& where) {
  auto found = declared_.find(name);
  if (found == declared_.end()) FailNotDeclared(name, where);
  if (found->second->port->calls.load(std::memory_order_acquire) != 0) {
    throw Error(where.Message(found->second->label +
                              " is being called: it is given back once its "
                              "calls have returned"));
  }
  Slot* slot = found->second.release();
  declared_.erase(found);
  --live_;
  Retire(slot, "was called after it was given back");
}

void Callbacks::Answer(Slot& slot, void* result, void** args) {
  const ResultSpec& description = slot.result;
  // A record returned in memory is written where its caller's room is,
  // which holds its size and no more; libffi's own room takes the rest.
  size_t result_size =
      !description.returns_address() && description.shape->is_struct()
          ? description.shape->size
          : ResultSize(description);
  std::memset(result, 0, result_size);
  // A declared callback's faults are the innermost request's, if any.
  Frame* frame = slot.frame != nullptr ? slot.frame
                 : active_ > 0         ? frames_[active_ - 1].get()
                                       : nullptr;
  // After a fault the request's answer is its error document: later calls
  // of its callbacks get a zero result without asking the host. A declared
  // callback is not the request's own, and is asked for.
  if (slot.frame != nullptr && !frame->fault.empty()) return;
  std::string fault;
  try {
    // Native code may call it on a thread of a small stack, which values
    // of deep records, read and written a frame a level, would overrun.
    if (slot.depth >= kCheckedDepth) [[unlikely]] {
      char base;
      StackRoom stack(&base, StackRoom::Thread::kOther);
      if (!stack.Holds(slot.depth * kStackPerLevel)) {
        throw Error("its records nest " + std::to_string(slot.depth) +
                    " levels, more than the stack of the thread that "
                    "called it has room for");
      }
    }
    Arena arena;
    // A declared callback may be called between requests, its line
    // crossing the host's next request: its id tells which call a return
    // answers. The line is written before anything else can call back
    // (the gate is held), so one buffer serves every call, its room kept.
    uint64_t id = slot.frame == nullptr ? ++last_id_ : 0;
    std::string& line = line_;
    WriteCallbackLine(slot, args, id, &arena, &line);
    std::string asked;
    host_.Ask(
        line, id,
        [&](const json::Value& value) {
          StoreCallbackResult(value, description, result);
        },
        &asked);
    // A long line's room is not kept for the rest of the session.
    if (line_.capacity() > kKeptLine) std::string().swap(line_);
    if (!asked.empty()) fault = slot.label + ": " + asked;
  } catch (const Error& e) {
    fault = slot.label + ": " + e.message();
  } catch (...) {
    abandon_("out of memory while serving " + slot.label);
  }
  if (fault.empty()) return;
  std::memset(result, 0, result_size);
  if (frame != nullptr) {
    if (frame->fault.empty()) frame->fault = std::move(fault);
  } else {
    host_.Complain(fault);
  }
}
