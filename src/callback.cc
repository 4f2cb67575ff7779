#include "callback.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "answer.h"
#include "arrays.h"
#include "description.h"
#include "error.h"
#include "members.h"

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

// A callback's signature as its parameter describes it.
struct Signature {
  std::string name_json;  // The parameter's name, as the callback line has
                          // it...
  std::string label;      // ...and as messages have it: "callback 'cmp'".
  std::vector<ResultSpec> params;
  ResultSpec result;
  ffi_cif cif;
};

// Reads the signature that `function` (a data_type's "function" member) and
// `name` (the parameter's) describe into `out`, its tables in `arena`.
// Throws Error, naming `where`, as Callbacks::Make.
void ReadSignature(const json::Value& function, const json::Value* name,
                   const Place& where, Arena* arena, ShapeCache* shapes,
                   Signature* out) {
  if (name == nullptr) throw Error(where.Message("a callback needs a name"));
  const json::Value* params = function.Find("params");
  const json::Value* return_type = function.Find("return_type");
  if (params == nullptr || !params->is_array() || return_type == nullptr) {
    throw Error(
        where.Message("a callback's function must be an object with "
                      "params (an array) and return_type"));
  }
  RefuseUnknownMembers(function, {"params", "return_type"},
                       Place("function", 0, &where));
  // The name alone must leave its line within the limit (the arguments
  // are looked at as each line is made).
  constexpr size_t kLineAroundName = sizeof "{\"callback\": , \"args\": []}\n";
  if (!json::AppendTextWithin(*name, kMaxAnswer - kLineAroundName,
                              &out->name_json)) {
    throw Error(where.Message("a callback's name must leave its line within " +
                              std::to_string(kMaxAnswer) + " bytes"));
  }
  out->label = "callback '" + TextForm(*name) + "'";
  // Faults in the descriptions name the callback and their own place in
  // it ("parameter 1: callback 'f': parameter 2: ...").
  const Place callback(out->label, 0, &where);
  // The counts are checked here; each call reads within a budget of its
  // own.
  CountBudget budget;
  std::span<const json::Value> descriptions = params->array();
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const Place place("parameter", i + 1, &callback);
    // errno belongs to a call's own result, not to what a callback is given.
    RefuseUnknownMembers(
        descriptions[i],
        {"data_type", "is_pointer", "is_text", "count", "encoding"}, place);
    out->params.push_back(DecodeResultSpec(
        descriptions[i], place, Dialect::kSession, &budget, arena, shapes));
    if (out->params.back().is_void()) {
      throw Error(place.Message("a callback parameter cannot be void"));
    }
  }
  // What a callback returns is converted from the host's value: the members
  // that tell how to read a result mean nothing there.
  const Place result_place("return_type", 0, &callback);
  RefuseUnknownMembers(*return_type, {"data_type", "is_pointer"}, result_place);
  out->result = DecodeResultSpec(*return_type, result_place, Dialect::kSession,
                                 &budget, arena, shapes);
  size_t count = out->params.size();
  auto** types =
      static_cast<ffi_type**>(arena->Allocate((count + 1) * sizeof(void*)));
  for (size_t i = 0; i < count; ++i) types[i] = PassedAs(out->params[i]);
  if (ffi_prep_cif(&out->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count),
                   PassedAs(out->result), types) != FFI_OK) {
    throw Error(where.Message("libffi cannot prepare the callback"));
  }
}

}  // namespace

struct Callbacks::Slot : Signature {
  Callbacks* owner = nullptr;  // Null once the request was answered.
  Abandon abandon = nullptr;
  Frame* frame = nullptr;
  ffi_closure* closure = nullptr;
  void* code = nullptr;
};

namespace {

// What is left of a callback once its request was answered: enough to
// report a late call. Its closure is never freed, so that its address is
// never handed out again in this process and a late call can reach nothing
// but this. Kept where the end of the process still finds them: a closure
// that native code calls from an exit handler must still lead somewhere.
struct Retired {
  ffi_closure* closure;
  Abandon abandon;
  std::string label;  // "callback 'NAME'", cut short.
};

std::deque<Retired>& RetiredCallbacks() {
  static auto* retired = new std::deque<Retired>;
  return *retired;
}

// A retired callback's label holds at most this many bytes of its name.
constexpr size_t kRetiredLabel = 80;

// The signature a closure has once its request was answered: nothing is
// read of the arguments of a call that will not be served.
ffi_cif* DeadSignature() {
  static ffi_cif cif;
  static bool prepared =
      ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 0, &ffi_type_void, nullptr) == FFI_OK;
  return prepared ? &cif : nullptr;
}

void RetiredEntry(ffi_cif*, void*, void**, void* user_data) {
  auto* retired = static_cast<Retired*>(user_data);
  retired->abandon(retired->label +
                   " was called after its request was answered");
}

// Stores the host's return value `value` as the callback's result: an
// integer narrower than ffi_arg widened to it, as libffi wants.
void StoreResult(const json::Value& value, const ResultSpec& description,
                 void* result) {
  if (description.is_void()) {
    if (!value.is_null()) throw Error("a void callback returns null");
    return;
  }
  if (description.returns_address()) {
    if (value.is_null()) return;  // The null pointer.
    if (value.kind() != json::Value::Kind::kInteger) {
      throw Error("an address is returned as an unsigned long");
    }
    uintptr_t address = static_cast<uintptr_t>(value.LowBits());
    std::memcpy(result, &address, sizeof address);
    return;
  }
  ConvertInto(value, *description.shape, result, Place());
  const TypeEntry* scalar = description.shape->scalar;
  if (scalar == nullptr || scalar->type == CType::kFloat ||
      scalar->type == CType::kDouble || scalar->size >= sizeof(ffi_arg)) {
    return;
  }
  auto widened = static_cast<ffi_arg>(WidenBits(result, scalar->type));
  std::memcpy(result, &widened, sizeof widened);
}

}  // namespace

void CallbackEntry(ffi_cif*, void* result, void** args, void* user_data) {
  auto* slot = static_cast<Callbacks::Slot*>(user_data);
  slot->owner->Answer(*slot, result, args);
}

Callbacks::Callbacks(CallbackHost& host, Abandon abandon)
    : host_(host),
      abandon_(abandon),
      process_(getpid()),
      thread_(std::this_thread::get_id()) {}

Callbacks::~Callbacks() {
  while (active_ > 0) EndRequest();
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
  if (!call_made) {
    for (Slot* slot : frame.slots) {
      ffi_closure_free(slot->closure);
      delete slot;
    }
    frame.slots.clear();
    return;
  }
  std::deque<Retired>& retired = RetiredCallbacks();
  for (Slot* slot : frame.slots) {
    std::string label = slot->label;
    if (label.size() > kRetiredLabel) {
      label.replace(kRetiredLabel - 4, std::string::npos, "...'");
    }
    retired.push_back({slot->closure, abandon_, std::move(label)});
    ffi_prep_closure_loc(slot->closure, DeadSignature(), RetiredEntry,
                         &retired.back(), slot->code);
    delete slot;
  }
  frame.slots.clear();
}

const std::string& Callbacks::CallMade() {
  Frame& frame = *frames_[active_ - 1];
  frame.call_made = true;
  return frame.fault;
}

void Callbacks::Check(const json::Value& function, const json::Value* name,
                      const Place& where, ShapeCache* shapes) {
  Arena arena;
  Signature signature;
  ReadSignature(function, name, where, &arena, shapes, &signature);
}

void* Callbacks::Make(const json::Value& function, const json::Value* name,
                      const Place& where, Arena* arena, ShapeCache* shapes) {
  auto slot = std::make_unique<Slot>();
  ReadSignature(function, name, where, arena, shapes, slot.get());
  slot->owner = this;
  slot->abandon = abandon_;
  slot->closure = static_cast<ffi_closure*>(
      ffi_closure_alloc(sizeof(ffi_closure), &slot->code));
  if (slot->closure == nullptr) throw std::bad_alloc();
  if (ffi_prep_closure_loc(slot->closure, &slot->cif, CallbackEntry, slot.get(),
                           slot->code) != FFI_OK) {
    ffi_closure_free(slot->closure);
    throw Error(where.Message("libffi cannot make the callback"));
  }
  slot->frame = frames_[active_ - 1].get();
  slot->frame->slots.push_back(slot.get());
  return slot.release()->code;
}

void Callbacks::Answer(Slot& slot, void* result, void** args) {
  const ResultSpec& description = slot.result;
  size_t result_size = ResultSize(description);
  std::memset(result, 0, result_size);
  Frame& frame = *slot.frame;
  if (std::this_thread::get_id() != thread_) {
    abandon_(slot.label + " was called on another thread than its request's");
  }
  // A forked child has the same thread, but no way to the host.
  if (getpid() != process_) {
    abandon_(slot.label + " was called in a child process of the session");
  }
  // After a fault the request's answer is its error document: later calls
  // get a zero result without asking the host.
  if (!frame.fault.empty()) return;
  try {
    Arena arena;
    std::string line = "{\"callback\": " + slot.name_json + ", \"args\": [";
    for (size_t i = 0; i < slot.params.size(); ++i) {
      const ResultSpec& argument = slot.params[i];
      RawResult raw;
      if (argument.returns_address()) {
        std::memcpy(&raw.address, args[i], sizeof raw.address);
        // Read as a result would be, but it is no result that is null.
        if (raw.address == nullptr && !argument.is_text &&
            argument.count == 0) {
          throw Error("argument " + std::to_string(i + 1) +
                      " is a null pointer, which has no value to read");
        }
      } else {
        raw.value = args[i];
      }
      if (i > 0) line.append(", ");
      if (!json::AppendTextWithin(ReadResult(raw, argument, &arena), kMaxAnswer,
                                  &line)) {
        FailTooLong("callback line");
      }
    }
    line.append("]}\n");
    std::string fault;
    host_.Ask(
        line,
        [&](const json::Value& value) {
          StoreResult(value, description, result);
        },
        &fault);
    if (!fault.empty()) {
      frame.fault = slot.label + ": " + fault;
    }
  } catch (const Error& e) {
    frame.fault = slot.label + ": " + e.message();
  } catch (...) {
    abandon_("out of memory while serving " + slot.label);
  }
  if (!frame.fault.empty()) std::memset(result, 0, result_size);
}
