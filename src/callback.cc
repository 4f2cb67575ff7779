#include "callback.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "answer.h"
#include "arrays.h"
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

// A callback's signature as its parameter describes it.
struct Signature {
  std::string name_json;  // The parameter's name, as the callback line has
                          // it...
  std::string label;      // ...and as messages have it: "callback 'cmp'".
  std::vector<ResultSpec> params;
  // For each parameter, the parameter whose value counts its elements (its
  // description's count named it), or -1; empty when none is counted so.
  std::vector<int> count_from;
  ResultSpec result;
  unsigned depth = 0;  // Of its most deeply nested record.
};

// `description` without its name, and with a count that names a parameter
// made 1 (each call counts its own), in `arena`.
json::Value AsOneResult(const json::Value& description, Arena* arena) {
  std::span<const json::Member> members = description.object();
  auto* kept = static_cast<json::Member*>(
      arena->Allocate(members.size() * sizeof(json::Member)));
  size_t count = 0;
  for (const json::Member& member : members) {
    if (member.key == "name") continue;
    json::Value value = member.value;
    if (member.key == "count" && value.is_string()) {
      value = json::Value::Unsigned(1);
    }
    new (&kept[count++]) json::Member(member.key, value);
  }
  return json::Value::Object({kept, count});
}

// Whether a parameter described as `spec` is an integer passed by value,
// which may count another's elements.
bool CountsElements(const ResultSpec& spec) {
  if (spec.is_pointer || spec.shape->is_struct()) return false;
  switch (spec.shape->scalar->type) {
    case CType::kVoid:
    case CType::kFloat:
    case CType::kDouble:
    case CType::kLongDouble:
    case CType::kBool:
      return false;
    default:
      return !IsWideType(spec.shape->scalar->type);
  }
}

// Points each parameter whose count names another parameter ("count":
// "len"; a pointer's, as a counted result is) at it: an integer by value.
// Throws Error, naming `callback`, for a name no parameter has, or one of
// another kind.
void ResolveNamedCounts(
    std::span<const json::Value> descriptions,
    const std::vector<std::pair<size_t, std::string_view>>& named,
    const Place& callback, Signature* out) {
  out->count_from.assign(descriptions.size(), -1);
  for (const auto& [counted, name] : named) {
    const Place place("parameter", counted + 1, &callback);
    for (size_t j = 0; j < descriptions.size(); ++j) {
      const json::Value* other = descriptions[j].Find("name");
      if (other != nullptr && other->is_string() && other->text() == name) {
        if (!CountsElements(out->params[j])) {
          throw Error(place.Message("its count '" + std::string(name) +
                                    "' is no integer passed by value"));
        }
        out->count_from[counted] = static_cast<int>(j);
      }
    }
    if (out->count_from[counted] < 0) {
      throw Error(place.Message("its count names no parameter: '" +
                                std::string(name) + "'"));
    }
  }
}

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
  std::vector<std::pair<size_t, std::string_view>> named_counts;
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const Place place("parameter", i + 1, &callback);
    // errno belongs to a call's own result, not to what a callback is given.
    RefuseUnknownMembers(descriptions[i],
                         {"data_type", "is_pointer", "is_text", "count",
                          "encoding", "exact", "name"},
                         place);
    // A count may name the parameter that counts the elements at each call
    // ("count": "len"): read as a pointer without one, counted then.
    // A name is what such a count names, and nothing to a result.
    json::Value description = descriptions[i];
    const json::Value* count = description.Find("count");
    if (count != nullptr && count->is_string()) {
      named_counts.emplace_back(i, count->text());
    }
    if (description.Find("name") != nullptr ||
        (count != nullptr && count->is_string())) {
      description = AsOneResult(description, arena);
    }
    out->params.push_back(DecodeResultSpec(
        description, place, Dialect::kSession, &budget, arena, shapes));
    if (out->params.back().is_void()) {
      throw Error(place.Message("a callback parameter cannot be void"));
    }
  }
  if (!named_counts.empty()) {
    ResolveNamedCounts(descriptions, named_counts, callback, out);
  }
  // What a callback returns is converted from the host's value: the members
  // that tell how to read a result mean nothing there.
  const Place result_place("return_type", 0, &callback);
  RefuseUnknownMembers(*return_type, {"data_type", "is_pointer"}, result_place);
  out->result = DecodeResultSpec(*return_type, result_place, Dialect::kSession,
                                 &budget, arena, shapes);
  out->depth = out->result.shape->depth;
  for (const ResultSpec& param : out->params) {
    out->depth = std::max(out->depth, param.shape->depth);
  }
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
      scalar->type == CType::kDouble || scalar->size >= sizeof(ffi_arg) ||
      IsWideType(scalar->type)) {
    return;
  }
  auto widened = static_cast<ffi_arg>(WidenBits(result, scalar->type));
  std::memcpy(result, &widened, sizeof widened);
}

// Appends to `line` the argument `i` of a call of `slot`, whose elements
// another argument counts: as many as it says, read where the pointer
// points (null for the null pointer). Throws Error for a count below 0 or
// past kMaxCount, and for a line past the limit.
void AppendCounted(const Signature& slot, size_t i, void** args, Arena* arena,
                   std::string* line) {
  const ResultSpec& argument = slot.params[i];
  size_t j = static_cast<size_t>(slot.count_from[i]);
  CType count_type = slot.params[j].shape->scalar->type;
  uint64_t bits = WidenBits(args[j], count_type);
  bool negative = IsSignedType(count_type) && static_cast<int64_t>(bits) < 0;
  if (negative || bits > kMaxCount) {
    throw Error("argument " + std::to_string(i + 1) + " is counted by " +
                std::to_string(j + 1) + ", whose value is " +
                (negative ? std::to_string(static_cast<int64_t>(bits))
                          : std::to_string(bits)) +
                ": a count is from 0 to " + std::to_string(kMaxCount));
  }
  void* address;
  std::memcpy(&address, args[i], sizeof address);
  json::Value value;
  if (address != nullptr) {
    value = ReadElements(address, *argument.shape, static_cast<size_t>(bits),
                         argument.encoding, arena, argument.exact);
  }
  if (!json::AppendTextWithin(value, kMaxAnswer, line)) {
    FailTooLong("callback line");
  }
}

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

struct Callbacks::Slot : Signature {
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
  Signature signature;
  ReadSignature(function, name, where, &arena, shapes, &signature);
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
  ReadSignature(*signature, name, where, arena, shapes, slot.get());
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

// Whether two shapes are laid out and read alike: the same scalar type, or
// structures of the same fields at the same places.
bool SameShape(const Shape* a, const Shape* b) {
  if (a == b) return true;
  if (a->is_struct() != b->is_struct()) return false;
  if (!a->is_struct()) return a->scalar->type == b->scalar->type;
  if (a->size != b->size || a->align != b->align ||
      a->is_union != b->is_union || a->fields.size() != b->fields.size()) {
    return false;
  }
  for (size_t i = 0; i < a->fields.size(); ++i) {
    const Field& x = a->fields[i];
    const Field& y = b->fields[i];
    if (x.name != y.name || x.offset != y.offset || x.count != y.count ||
        x.flexible != y.flexible || x.is_bit_field != y.is_bit_field ||
        x.bits != y.bits || x.bit_offset != y.bit_offset ||
        !SameShape(x.shape, y.shape)) {
      return false;
    }
  }
  return true;
}

// Whether two descriptions of a callback's value pass and read it alike.
bool SameReading(const ResultSpec& a, const ResultSpec& b) {
  return a.returns_address() == b.returns_address() && a.is_text == b.is_text &&
         a.count == b.count && a.encoding == b.encoding &&
         SameShape(a.shape, b.shape);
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
  Signature expected;
  json::Value label =
      param_name != nullptr ? *param_name : json::Value::String(name);
  ReadSignature(function, &label, where, &arena, shapes, &expected);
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
    // The line is written before anything else can call back (the gate is
    // held), so one buffer serves every call, its room kept.
    std::string& line = line_;
    line.assign("{\"callback\": ")
        .append(slot.name_json)
        .append(", \"args\": [");
    for (size_t i = 0; i < slot.params.size(); ++i) {
      const ResultSpec& argument = slot.params[i];
      if (!slot.count_from.empty() && slot.count_from[i] >= 0) [[unlikely]] {
        if (i > 0) line.append(", ");
        AppendCounted(slot, i, args, &arena, &line);
        continue;
      }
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
    // A declared callback may be called between requests, its line
    // crossing the host's next request: its id tells which call a return
    // answers.
    uint64_t id = slot.frame == nullptr ? ++last_id_ : 0;
    line.append("]");
    if (id != 0) line.append(", \"id\": ").append(std::to_string(id));
    line.append("}\n");
    std::string asked;
    host_.Ask(
        line, id,
        [&](const json::Value& value) {
          StoreResult(value, description, result);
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
