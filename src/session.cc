#include "session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "callback.h"
#include "containment.h"
#include "declarations.h"
#include "declare_request.h"
#include "description.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "members.h"
#include "memory.h"
#include "native_call.h"
#include "utf8.h"
#include "watchdog.h"

namespace {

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
  // Whether any member but a call's four was found, so that a call's line
  // is told apart from the others with one test.
  bool others = false;
};

// Throws Error for a line with two memory members, or one and a call's.
[[noreturn]] void FailTwoMemoryMembers(const json::Member& first,
                                       const json::Member& second) {
  throw Error("a request holds both " + std::string(first.key) + " and " +
              std::string(second.key) + ": one memory request a line");
}

// The request line names its faults so.
constexpr Place kRequest("request");

// Throws Error for "as" on a line that is neither a read nor a write.
void RefuseMisplacedAs(const RequestMembers& found) {
  if (found.as == nullptr) return;
  std::string_view memory = found.memory != nullptr ? found.memory->key : "";
  if (memory != "read" && memory != "write") {
    throw Error(kRequest.Message("\"as\" is only for read and write"));
  }
}

// What a member of a request line is.
enum class RequestKey {
  kUnknown,
  kLibPath,
  kFuncName,
  kParams,
  kReturnType,
  kMemory,  // alloc, read, write, free, layout.
  kAs,
  kReturn,
  kDeclare,
  kCall,
  kArgs,
  kVarargs,
  kUndeclare,
  kTag,
  kIn,
  kTimeout,
};

RequestKey KeyOf(std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key == "as") return RequestKey::kAs;
      if (key == "in") return RequestKey::kIn;
      break;
    case 3:
      if (key == "tag") return RequestKey::kTag;
      break;
    case 4:
      if (key == "read" || key == "free") return RequestKey::kMemory;
      if (key == "call") return RequestKey::kCall;
      if (key == "args") return RequestKey::kArgs;
      break;
    case 5:
      if (key == "alloc" || key == "write") return RequestKey::kMemory;
      break;
    case 6:
      if (key == "params") return RequestKey::kParams;
      if (key == "layout") return RequestKey::kMemory;
      if (key == "return") return RequestKey::kReturn;
      break;
    case 7:
      if (key == "declare") return RequestKey::kDeclare;
      if (key == "varargs") return RequestKey::kVarargs;
      if (key == "timeout") return RequestKey::kTimeout;
      break;
    case 8:
      if (key == "lib_path") return RequestKey::kLibPath;
      break;
    case 9:
      if (key == "func_name") return RequestKey::kFuncName;
      if (key == "undeclare") return RequestKey::kUndeclare;
      break;
    case 11:
      if (key == "return_type") return RequestKey::kReturnType;
      break;
  }
  return RequestKey::kUnknown;
}

// Throws Error for a line that mixes a declaration's request with another
// kind, or gives args or varargs to anything but a call by handle.
void RefuseMixedDeclarations(const RequestMembers& found) {
  bool call_members = found.lib_path != nullptr || found.func_name != nullptr ||
                      found.params != nullptr || found.return_type != nullptr;
  int kinds = (call_members || found.memory != nullptr) +
              (found.declare != nullptr) + (found.call != nullptr) +
              (found.undeclare != nullptr);
  if (kinds > 1) {
    throw Error(kRequest.Message(
        "a line holds one request: a call, a memory request, declare, call "
        "or undeclare"));
  }
  if ((found.args != nullptr || found.varargs != nullptr) &&
      found.call == nullptr) {
    throw Error(kRequest.Message("args and varargs are for call"));
  }
}

// Whether `value` is an integer from 0 to 2^64 - 1, as tags and ids are.
bool IsId(const json::Value* value) {
  return value != nullptr && value->kind() == json::Value::Kind::kInteger &&
         !value->negative() && !value->is_big();
}

// `tag` when it is a request's tag, which its answer repeats; null for
// anything else.
const json::Value* TagOf(const json::Value* tag) {
  return IsId(tag) ? tag : nullptr;
}

[[noreturn]] void FailTag() {
  throw Error(
      kRequest.Message("a tag is an integer from 0 to 18446744073709551615"));
}

RequestMembers ReadRequestMembers(const json::Value& request) {
  RequestMembers found;
  const json::Member* memory = nullptr;
  for (const json::Member& member : request.object()) {
    RequestKey key = KeyOf(member.key);
    switch (key) {
      case RequestKey::kLibPath:
        found.lib_path = &member.value;
        continue;
      case RequestKey::kFuncName:
        found.func_name = &member.value;
        continue;
      case RequestKey::kParams:
        found.params = &member.value;
        continue;
      case RequestKey::kReturnType:
        found.return_type = &member.value;
        continue;
      case RequestKey::kMemory:
        if (memory != nullptr) FailTwoMemoryMembers(*memory, member);
        memory = &member;
        break;
      case RequestKey::kAs:
        found.as = &member;
        break;
      case RequestKey::kReturn:
        throw Error("a return, but no callback waits for one");
      case RequestKey::kDeclare:
        found.declare = &member.value;
        break;
      case RequestKey::kCall:
        found.call = &member.value;
        break;
      case RequestKey::kArgs:
        found.args = &member.value;
        break;
      case RequestKey::kVarargs:
        found.varargs = &member.value;
        break;
      case RequestKey::kUndeclare:
        found.undeclare = &member.value;
        break;
      case RequestKey::kTimeout:
        found.timeout = &member.value;
        break;
      case RequestKey::kIn:
        // Which exchange a request was sent from, which serves it.
        if (!IsId(&member.value)) {
          throw Error(kRequest.Message(
              "\"in\" is the id of the callback line it was sent from"));
        }
        continue;
      case RequestKey::kTag:
        // A call's line stays a call's.
        if (TagOf(&member.value) == nullptr) FailTag();
        found.tag = &member.value;
        continue;
      case RequestKey::kUnknown:
        FailUnknownMember(
            member.key,
            {"lib_path", "func_name", "params", "return_type", "alloc", "read",
             "write", "free", "layout", "as", "return", "declare", "call",
             "args", "varargs", "undeclare", "tag", "in", "timeout"},
            kRequest);
    }
    found.others = true;
  }
  if (found.others) [[unlikely]] {
    found.memory = memory;
    if (memory != nullptr &&
        (found.lib_path != nullptr || found.func_name != nullptr ||
         found.params != nullptr || found.return_type != nullptr)) {
      throw Error("a request holds " + std::string(memory->key) +
                  " beside a call's members: a line is a call or a memory "
                  "request");
    }
    RefuseMisplacedAs(found);
    RefuseMixedDeclarations(found);
  }
  return found;
}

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

// What a line from the host is. Every line is told apart here, whether the
// session waits for a request or a callback for its return.
struct HostLine {
  enum class Kind {
    kUnreadable,    // Not JSON: `fault` says why.
    kNotObject,     // JSON, but no object.
    kReturn,        // An object with a "return" member, `returned`.
    kCallByHandle,  // {"call": `handle`, "args": `message`}, as hosts write
                    // it.
    kRequest,       // Any other object.
  };
  Kind kind = Kind::kRequest;
  json::Value message;  // The line's JSON value; a call by handle's args.
  std::string fault;
  uint64_t handle = 0;
  // A call by handle's tag, read with it (other requests' are found as
  // their members are read).
  bool tagged = false;
  uint64_t tag = 0;
  // A call by handle's arguments, when they were read plainly (then
  // `message` holds nothing).
  const Argument* arguments = nullptr;
};

// Reads the decimal integer at `*at` in `line` into `value`, moving `at`
// past it: at most 19 digits, which 64 bits hold, none led by a 0. False
// for anything else, which the general reading reads.
bool ReadPlainNumber(std::string_view line, size_t* at, uint64_t* value) {
  size_t start = *at;
  uint64_t number = 0;
  size_t end = start;
  for (; end < line.size() && utf8::IsDigit(line[end]); ++end) {
    number = number * 10 + static_cast<uint64_t>(line[end] - '0');
  }
  size_t digits = end - start;
  if (digits == 0 || digits > 19 || (digits > 1 && line[start] == '0')) {
    return false;
  }
  *at = end;
  *value = number;
  return true;
}

// Reads a call by handle written as hosts write it, {"call": N, "args":
// [...]}, into `out`: its arguments alone are read, without the general
// reading of the object around them, which would cost most of such a short
// line; plainly, straight into C values, when `declarations` can, else as
// JSON. False for anything else (other spacing, other members, a fault),
// which is read the general way, and its faults found there.
bool ReadCallByHandle(std::string_view line, const Declarations& declarations,
                      json::Reader& reader, Arena* arena, HostLine* out) {
  constexpr std::string_view kTag = "{\"tag\": ";
  constexpr std::string_view kCall = "\"call\": ";
  constexpr std::string_view kArgs = ", \"args\": ";
  // Told by its third byte from the usual lines ({"lib_path"...) before
  // anything is compared.
  if (line.size() < kTag.size() || (line[2] != 'c' && line[2] != 't')) {
    return false;
  }
  size_t at = 1;
  uint64_t tag = 0;
  bool tagged = line[2] == 't';
  if (tagged) {
    if (!line.starts_with(kTag)) return false;
    at = kTag.size();
    if (!ReadPlainNumber(line, &at, &tag) || line.substr(at, 2) != ", ") {
      return false;
    }
    at += 2;
  }
  if (line.substr(at, kCall.size()) != kCall) return false;
  at += kCall.size();
  uint64_t handle = 0;
  if (!ReadPlainNumber(line, &at, &handle) ||
      line.substr(at, kArgs.size()) != kArgs || line.back() != '}') {
    return false;
  }
  at += kArgs.size();
  std::string_view args = line.substr(at, line.size() - 1 - at);
  if (args.empty() || args.front() != '[') return false;
  out->kind = HostLine::Kind::kCallByHandle;
  out->handle = handle;
  out->tagged = tagged;
  out->tag = tag;
  // The usual call's arguments go straight into C values.
  out->arguments = declarations.ReadPlainCall(handle, args, arena);
  if (out->arguments != nullptr) return true;
  try {
    out->message = reader.Parse(args, "request", arena);
  } catch (const Error&) {
    out->kind = HostLine::Kind::kRequest;
    out->tagged = false;
    return false;
  }
  return true;
}

HostLine ReadHostLine(std::string_view line, const Declarations& declarations,
                      json::Reader& reader, Arena* arena) {
  HostLine host_line;
  host_line.kind = HostLine::Kind::kRequest;
  if (ReadCallByHandle(line, declarations, reader, arena, &host_line)) {
    return host_line;
  }
  try {
    host_line.message = reader.Parse(line, "request", arena);
  } catch (const Error& e) {
    host_line.kind = HostLine::Kind::kUnreadable;
    host_line.fault = e.message();
    return host_line;
  }
  if (!host_line.message.is_object()) {
    host_line.kind = HostLine::Kind::kNotObject;
    return host_line;
  }
  if (host_line.message.Find("return") != nullptr) {
    host_line.kind = HostLine::Kind::kReturn;
  }
  return host_line;
}

// A callback's fault when the host sends what is neither a request nor its
// return.
constexpr std::string_view kNeither =
    "the host sent a line that is neither a request nor a return";

// Where nothing can be answered and no abandon was given (a test's
// channels): the process cannot go on.
[[noreturn]] void AbandonByAborting(std::string_view) { std::abort(); }

Abandon AbandonOf(const Channels& channels) {
  return channels.abandon != nullptr ? channels.abandon : AbandonByAborting;
}

// The stack of the thread that serves: the session's own, or that of a
// thread native code called a callback on, for as long as its exchange
// lasts. Each thread serves under its own, set again whenever it goes on
// serving, since exchanges on several threads may end in any order.
thread_local const StackRoom* this_threads_stack = nullptr;

// The state that lives from request to request.
class Session : public CallbackHost {
 public:
  Session(Channels& channels, const Containment& containment)
      : channels_(channels),
        abandon_(AbandonOf(channels)),
        default_timeout_(containment.timeout),
        lines_(channels.in, kMaxRequestLine),
        callbacks_(*this, abandon_) {
    context_.dialect = Dialect::kSession;
    context_.libraries = &libraries_;
    if (containment.readable) libraries_.ReadWithin(&*containment.readable);
    context_.callbacks = &callbacks_;
    context_.shapes = &shapes_;
    context_.prepared = &prepared_;
    context_.results = &results_;
  }

  int Run() {
    char base;
    StackRoom stack(&base);
    this_threads_stack = &stack;
    struct Forget {
      ~Forget() { this_threads_stack = nullptr; }
    } forget;
    UseStack(&stack);
    for (;;) {
      // The answers written so far reached the host only if the channel is
      // still the one set aside. It is confirmed whenever the session is to
      // wait for requests and before it ends, not before every answer: a
      // closed channel fails the next write anyway, and this keeps a system
      // call off each answer.
      if (lines_.NeedsInput()) {
        if (!Confirmed()) return 1;
        WaitForInput();
      }
      std::string_view line;
      switch (lines_.Next(&line)) {
        case LineReader::Status::kEnd:
          if (!waiting_.empty()) {
            EndProcess(
                "the input ended while a callback waited for its return");
          }
          return Confirmed() ? 0 : 1;
        case LineReader::Status::kFailed:
          return Fail(CannotRead(channels_.in));
        case LineReader::Status::kTooLong:
          if (!Deliver(ErrorDocument(TooLong()))) return 1;
          break;
        case LineReader::Status::kLine:
          // An exchange may wait for this line to be taken.
          if (!waiting_.empty()) TakeLine();
          if (!ServeLine(line)) return 1;
          break;
      }
    }
  }

  // A callback's question: the host's requests are served, each at one
  // level deeper than the request that made the call, until it returns.
  void Ask(std::string_view line, uint64_t id,
           const std::function<void(const json::Value&)>& accept,
           std::string* fault) override {
    // Requests served in the exchange are guarded by the stack of the
    // thread that called the callback, from its first exchange on.
    char base;
    std::optional<StackRoom> own;
    bool first = this_threads_stack == nullptr;
    if (first) {
      this_threads_stack = &own.emplace(&base, StackRoom::Thread::kOther);
    }
    // The host's time: the clocks of the requests under way stop.
    struct HostsTime {
      Watchdog* watchdog;
      explicit HostsTime(Watchdog* w) : watchdog(w) {
        if (watchdog != nullptr) watchdog->BeginExchange();
      }
      ~HostsTime() {
        if (watchdog != nullptr) watchdog->EndExchange();
      }
    } hosts_time(watchdog_.get());
    Exchange(line, id, between_requests_, accept, fault);
    GiveBackDeeperArenas();
    if (first) this_threads_stack = nullptr;
    // The session's thread may be waiting for input that this exchange
    // read, a whole line of which is now kept.
    if (between_requests_ && !lines_.NeedsInput()) channels_.in.Wake();
  }

  void Complain(std::string_view message) override {
    channels_.err.Write(ErrorDocument(message));
  }

 private:
  // A callback's exchange that waits for its return.
  struct Waiting {
    uint64_t id;  // As its line gave it; 0: none.
    const std::function<void(const json::Value&)>* accept;
    std::string* fault;
    bool answered = false;
  };

  // The members of a return line, read in one pass.
  struct ReturnLine {
    const json::Value* value = nullptr;
    const json::Value* id = nullptr;
    const json::Value* error = nullptr;  // Failing its callback, the text.
  };

  // Hands the return `line` to the exchange `waiting`: its value, or the
  // error that fails it; a fault of converting the value is the
  // exchange's.
  void Hand(Waiting* waiting, const ReturnLine& line) {
    if (line.error != nullptr) {
      waiting->fault->assign(line.error->text());
    } else {
      try {
        (*waiting->accept)(*line.value);
      } catch (const Error& e) {
        *waiting->fault = e.message();
      }
    }
    waiting->answered = true;
  }

  // The waiting exchange that a request line says it was sent from, by
  // its member "in" (a declared callback's id), or null.
  Waiting* SentFrom(const HostLine& message) {
    if (message.kind != HostLine::Kind::kRequest ||
        !message.message.is_object()) {
      return nullptr;
    }
    const json::Value* in = message.message.Find("in");
    if (!IsId(in) || in->magnitude() == 0) return nullptr;
    for (Waiting* waiting : waiting_) {
      if (waiting->id == in->magnitude() && !waiting->answered) return waiting;
    }
    return nullptr;
  }

  // Whether the host sent `message` from inside the exchange `waiting`.
  bool SentInside(const HostLine& message, const Waiting& waiting) {
    return waiting.id != 0 && SentFrom(message) == &waiting;
  }

  // An exchange took a line: the session's thread may wait for that.
  void NoteLineTaken() {
    if (!handing_over_.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(taken_mutex_);
      ++exchange_lines_;
    }
    line_taken_.notify_all();
  }

  // The session's thread read a request that the host sent from inside
  // the exchange `waiting`: that exchange serves it on its own thread (the
  // thread may hold what the request needs), while this one lets go of
  // the gate until the exchange has taken the line and ended.
  void HandToExchange(std::string_view line) {
    lines_.PutBack(line);
    uint64_t taken;
    {
      std::lock_guard<std::mutex> lock(taken_mutex_);
      taken = exchange_lines_;
      handing_over_.store(true, std::memory_order_release);
    }
    size_t level = callbacks_.gate().Open();
    {
      std::unique_lock<std::mutex> lock(taken_mutex_);
      line_taken_.wait(lock, [&] { return exchange_lines_ != taken; });
      handing_over_.store(false, std::memory_order_release);
    }
    callbacks_.gate().Return(level);
    UseStack(this_threads_stack);
  }

  // Lets the session's thread, which waits between requests, take the
  // request line that a callback's exchange read: the exchange lets go of
  // the gate until that thread has taken it, then waits its turn again.
  void LeaveRequestToSession(std::string_view line) {
    lines_.PutBack(line);
    uint64_t taken;
    {
      std::lock_guard<std::mutex> lock(taken_mutex_);
      taken = lines_taken_;
    }
    channels_.in.Wake();
    callbacks_.gate().Leave();
    {
      std::unique_lock<std::mutex> lock(taken_mutex_);
      line_taken_.wait(lock, [&] { return lines_taken_ != taken; });
    }
    callbacks_.gate().Enter();
  }

  // The session's thread takes a line of its own.
  void TakeLine() {
    {
      std::lock_guard<std::mutex> lock(taken_mutex_);
      ++lines_taken_;
    }
    line_taken_.notify_all();
  }

  void UseStack(const StackRoom* stack) {
    if (context_.stack == stack) return;  // Most requests: the same thread.
    context_.stack = stack;
    reader_.set_stack(stack);
  }

  // Waits for the host's next line with the gate open while a declared
  // callback lives, so that a thread that calls one meanwhile comes in.
  void WaitForInput() {
    while (callbacks_.DeclaredAny() && lines_.NeedsInput() &&
           !channels_.in.Readable(false)) {
      between_requests_ = true;
      size_t level = callbacks_.gate().Open();
      channels_.in.Readable(true);
      callbacks_.gate().Return(level);
      between_requests_ = false;
    }
  }

  // Asks the host `line` and serves its requests until its return or a
  // fault (see Ask).
  // A callback called between requests (`between`) leaves the request lines
  // it reads to the session's thread while that thread waits: they were
  // sent before the host saw the callback, or at least may have been.
  void Exchange(std::string_view line, uint64_t id, bool between,
                const std::function<void(const json::Value&)>& accept,
                std::string* fault) {
    Waiting waiting{id, &accept, fault};
    waiting_.push_back(&waiting);
    struct Done {
      std::vector<Waiting*>& all;
      Waiting* waiting;
      ~Done() { all.erase(std::find(all.begin(), all.end(), waiting)); }
    } done{waiting_, &waiting};
    if (!WriteBetweenAnswers(line)) {
      EndProcess(CannotWrite("callback", channels_.out));
    }
    // Its return may have come while a deeper exchange read.
    while (!waiting.answered) {
      UseStack(this_threads_stack);
      std::string_view next;
      switch (lines_.Next(&next)) {
        case LineReader::Status::kEnd:
        case LineReader::Status::kFailed:
          EndProcess("the input ended while a callback waited for its return");
        case LineReader::Status::kTooLong:
          // Between requests, a line too long is the host's request's, and
          // answered as the session's thread would.
          if (between && between_requests_) {
            if (!WriteBetweenAnswers(ErrorDocument(TooLong()))) {
              EndProcess(CannotWrite("answer", channels_.out));
            }
            continue;
          }
          *fault = TooLong();
          return;
        case LineReader::Status::kLine:
          NoteLineTaken();
          break;
      }
      Arena& arena = ArenaFor(depth_ + 1);
      arena.Reset();
      HostLine message = ReadHostLine(next, declarations_, reader_, &arena);
      if (message.kind != HostLine::Kind::kReturn && between &&
          between_requests_ && !SentInside(message, waiting)) {
        // The session's thread answers it as any line of its own.
        LeaveRequestToSession(next);
        continue;
      }
      switch (message.kind) {
        case HostLine::Kind::kUnreadable:
          fault->assign(kNeither).append(": ").append(message.fault);
          return;
        case HostLine::Kind::kNotObject:
          fault->assign(kNeither);
          return;
        case HostLine::Kind::kReturn: {
          ReturnLine returned;
          *fault = ReadReturn(message.message, &returned);
          if (!fault->empty()) return;
          Waiting* answered = Answered(returned.id, fault);
          if (answered == nullptr) return;
          // This exchange's own, or another's, which takes it once it goes
          // on.
          Hand(answered, returned);
          if (answered == &waiting) return;
          continue;
        }
        case HostLine::Kind::kCallByHandle:
        case HostLine::Kind::kRequest:
          break;
      }
      callbacks_.BeginRequest();
      ++depth_;
      const std::string& answer = context_.stack->Leaves(0)
                                      ? Serve(message, arena)
                                      : Refuse(TooDeep(depth_));
      bool written;
      {
        std::unique_lock<std::mutex> writing = Answering();
        written = channels_.out.Write(answer);
      }
      --depth_;
      if (!written) EndProcess(CannotWrite("answer", channels_.out));
      callbacks_.EndRequest();
    }
  }

  // A return holds its value, the id it answers and, failing its callback,
  // the error's text, alone: anything beside them is a typo or a request
  // sent wrong, and never ignored. The fault, or the empty string.
  static std::string ReadReturn(const json::Value& message, ReturnLine* out) {
    for (const json::Member& member : message.object()) {
      if (member.key == "return") {
        out->value = &member.value;
      } else if (member.key == "id") {
        out->id = &member.value;
      } else if (member.key == "error") {
        out->error = &member.value;
      } else {
        return UnknownMember(member.key, {"return", "id", "error"},
                             Place("return"));
      }
    }
    if (out->error != nullptr &&
        (!out->error->is_string() || !out->value->is_null())) {
      return "return: a return that fails its callback holds null and the "
             "error's text";
    }
    return "";
  }

  // The exchange that a return line's `id` answers: the innermost when it
  // has none. Null, with the fault in `fault`, for an id that no exchange
  // waits with.
  Waiting* Answered(const json::Value* id, std::string* fault) {
    if (id == nullptr) {
      for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (!(*it)->answered) return *it;
      }
      *fault = "return: every callback that waits has its return";
      return nullptr;
    }
    if (IsId(id)) {
      for (Waiting* waiting : waiting_) {
        if (waiting->id == id->magnitude() && !waiting->answered) {
          return waiting;
        }
      }
    }
    *fault = "return: no callback waits with the id " + TextForMessage(*id);
    return nullptr;
  }

  std::string TooLong() const {
    return "the request line is longer than " +
           std::to_string(kMaxRequestLine) + " bytes";
  }

  std::string TooDeep(size_t depth) const {
    return "a request " + std::to_string(depth) +
           " callbacks deep would leave the stack too little room (its "
           "limit is " +
           std::to_string(context_.stack->limit()) + " bytes)";
  }

  // A callback has returned: the arenas of the levels below it are given
  // back, so that deep nesting holds nothing once it unwinds.
  void GiveBackDeeperArenas() {
    if (arenas_.size() > depth_ + 2) arenas_.resize(depth_ + 2);
  }

  // The arena of requests at `depth`: 0 for the session's own, one more for
  // each callback in between.
  Arena& ArenaFor(size_t depth) {
    while (arenas_.size() <= depth) {
      arenas_.push_back(std::make_unique<Arena>());
    }
    return *arenas_[depth];
  }

  // Serves and answers one line of the session's own; false when the
  // answer cannot be delivered. At this level a "return" is a request like
  // any other object (one without the members a request needs).
  [[gnu::always_inline]] bool ServeLine(std::string_view line) {
    UseStack(this_threads_stack);
    Arena& arena = ArenaFor(0);
    arena.Reset();
    HostLine message = ReadHostLine(line, declarations_, reader_, &arena);
    if (!waiting_.empty() && SentFrom(message) != nullptr) [[unlikely]] {
      HandToExchange(line);
      return true;
    }
    // The return of a callback called between requests.
    if (message.kind == HostLine::Kind::kReturn && !waiting_.empty()) {
      ReturnLine returned;
      std::string fault = ReadReturn(message.message, &returned);
      Waiting* answered =
          fault.empty() ? Answered(returned.id, &fault) : nullptr;
      if (answered != nullptr) {
        Hand(answered, returned);
        return true;
      }
      return Deliver(Refuse(fault));
    }
    callbacks_.BeginRequest();
    bool delivered = Deliver(message.kind == HostLine::Kind::kUnreadable
                                 ? Refuse(message.fault)
                                 : Serve(message, arena));
    callbacks_.EndRequest();
    return delivered;
  }

  // The answer to one request, its response or its error document, in the
  // answer buffer, beginning with the request's tag when it has one. The
  // caller has begun the request for its callbacks, which live until it
  // ends it, once the answer is written.
  const std::string& Serve(const HostLine& line, Arena& arena) {
    const json::Value* tag = nullptr;
    // A request served inside a callback owes its answer before the one
    // that waits for it.
    bool outer_tagged = channels_.owed_tagged;
    uint64_t outer_tag = channels_.owed_tag;
    channels_.owed_tagged = line.tagged;
    channels_.owed_tag = line.tag;
    ServeUntagged(line, arena, &tag);
    channels_.owed_tagged = outer_tagged;
    channels_.owed_tag = outer_tag;
    if (line.tagged || tag != nullptr) {
      InsertTag(line.tagged ? line.tag : tag->magnitude(), &answer_);
    }
    return answer_;
  }

  // Serve's answer without the tag, which goes to `tag` once the request's
  // members are read, or when a fault was found before.
  const std::string& ServeUntagged(const HostLine& line, Arena& arena,
                                   const json::Value** tag) {
    channels_.owed = &channels_.out;
    try {
      if (line.kind == HostLine::Kind::kCallByHandle) {
        if (default_timeout_ > 0) [[unlikely]] {
          BeginLimit(default_timeout_, line.tagged, line.tag);
        }
        if (line.arguments != nullptr) [[likely]] {
          declarations_.CallRead(line.handle, line.arguments, context_, &arena,
                                 &answer_);
          return answer_;
        }
        declarations_.Call(json::Value::Unsigned(line.handle), &line.message,
                           nullptr, context_, &arena, &answer_);
        return answer_;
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
        channels_.owed_tagged = true;
        channels_.owed_tag = members.tag->magnitude();
      }
      if (default_timeout_ > 0 || members.timeout != nullptr) [[unlikely]] {
        BeginLimit(LimitOf(members.timeout), members.tag != nullptr,
                   members.tag != nullptr ? members.tag->magnitude() : 0);
      }
      if (!members.others) [[likely]] {
        LineRequest call(members);
        Call(call, context_, &arena, &answer_);
        return answer_;
      }
      if (members.call != nullptr) {
        declarations_.Call(*members.call, members.args, members.varargs,
                           context_, &arena, &answer_);
        return answer_;
      }
      if (members.memory != nullptr) {
        memory_.Serve(*members.memory, request, &shapes_, &arena, &answer_);
        return answer_;
      }
      if (members.declare != nullptr) [[unlikely]] {
        ServeDeclare(*members.declare, context_, &arena, &declarations_,
                     &answer_);
        return answer_;
      }
      if (members.undeclare != nullptr) [[unlikely]] {
        declarations_.Undeclare(*members.undeclare, context_, &answer_);
        return answer_;
      }
      LineRequest call(members);
      Call(call, context_, &arena, &answer_);
      return answer_;
    } catch (const Error& e) {
      // A fault found before the tag was read is answered with it too.
      if (line.message.is_object()) *tag = TagOf(line.message.Find("tag"));
      return Refuse(e.message());
    } catch (const std::bad_alloc&) {
      return Refuse("out of memory");
    }
  }

  // The error document for `message`, in the answer buffer.
  const std::string& Refuse(std::string_view message) {
    answer_ = ErrorDocument(message);
    return answer_;
  }

  // Writes one answer of the session's own; false, with the error document
  // on standard error, when it cannot be delivered.
  [[gnu::always_inline]] bool Deliver(const std::string& answer) {
    bool written;
    if (watchdog_ == nullptr) [[likely]] {
      written = channels_.out.Write(answer);
    } else {
      std::unique_lock<std::mutex> writing = Answering();
      written = channels_.out.Write(answer);
    }
    channels_.owed = nullptr;
    if (!written) FailToAnswer();
    return written;
  }

  // Writes a line that answers no request of the session's (a callback's
  // line, a refusal between requests) between the answers.
  bool WriteBetweenAnswers(std::string_view line) {
    if (watchdog_ == nullptr) return channels_.out.Write(line);
    std::lock_guard<std::mutex> writing(watchdog_->writes());
    return channels_.out.Write(line);
  }

  // The seconds of a request's "timeout", or the session's. Throws Error
  // for one that is no time limit.
  double LimitOf(const json::Value* timeout) const {
    if (timeout == nullptr) return default_timeout_;
    double seconds;
    std::string text = timeout->kind() == json::Value::Kind::kInteger ||
                               timeout->kind() == json::Value::Kind::kDouble
                           ? TextForm(*timeout)
                           : "";
    if (!ReadSeconds(text, &seconds)) {
      throw Error(kRequest.Message(
          "timeout is a positive number of seconds, at most a year"));
    }
    return seconds;
  }

  // The time limit of the request served at depth_ begins: `seconds` from
  // now, its expiry's document tagged as the request is. Throws Error where
  // nothing can end the process.
  void BeginLimit(double seconds, bool tagged, uint64_t tag) {
    if (channels_.process == nullptr) {
      throw Error("a time limit needs a process of its own");
    }
    if (watchdog_ == nullptr) {
      watchdog_ = std::make_unique<Watchdog>([this](const Watchdog::Frame& f) {
        std::string document =
            ErrorDocument("the call ran past its time limit of " +
                          SecondsText(f.limit) + " s");
        if (f.tagged) InsertTag(f.tag, &document);
        channels_.out.Write(document);
        channels_.process->End(kLimitStatus);
      });
    }
    if (limits_.size() <= depth_) limits_.resize(depth_ + 1, 0);
    if (limits_[depth_] != 0) watchdog_->End(limits_[depth_]);
    limits_[depth_] = watchdog_->Begin({seconds, tagged, tag});
  }

  // The writes held, and the time limit of the request served at depth_
  // ended, while its answer is written: no expiry comes after it.
  std::unique_lock<std::mutex> Answering() {
    if (watchdog_ == nullptr) return {};
    std::unique_lock<std::mutex> writing(watchdog_->writes());
    if (depth_ < limits_.size() && limits_[depth_] != 0) {
      watchdog_->End(limits_[depth_]);
      limits_[depth_] = 0;
    }
    return writing;
  }

  // Whether the answer channel is still the one set aside; false, with the
  // error document on standard error, when it is not.
  bool Confirmed() {
    if (channels_.out.Confirm()) return true;
    FailToAnswer();
    return false;
  }

  void FailToAnswer() { Fail(CannotWrite("answer", channels_.out)); }

  // Where nothing can be answered and the call cannot be left.
  [[noreturn]] void EndProcess(std::string_view message) {
    abandon_(message);
    std::abort();  // An abandon does not return.
  }

  int Fail(std::string_view message) {
    channels_.err.Write(ErrorDocument(message));
    return 1;
  }

  Channels& channels_;
  Abandon abandon_;         // Ends the process; does not return.
  double default_timeout_;  // Of each request, in seconds; 0: none.
  // The time limits of the requests under way, by depth (0: none), kept by
  // a watchdog made for the first.
  std::unique_ptr<Watchdog> watchdog_;
  std::vector<uint64_t> limits_;
  LineReader lines_;
  Libraries libraries_;
  ShapeCache shapes_;
  PreparedCalls prepared_;
  KeptResultSpec results_;
  SessionMemory memory_;
  Declarations declarations_;
  json::Reader reader_;
  std::vector<std::unique_ptr<Arena>> arenas_;
  size_t depth_ = 0;               // Of the request being served.
  std::vector<Waiting*> waiting_;  // The exchanges under way, innermost last.
  bool between_requests_ = false;  // The session's thread waits for one.
  // Lines the session's thread has taken, for an exchange that left it one.
  std::mutex taken_mutex_;
  std::condition_variable line_taken_;
  uint64_t lines_taken_ = 0;
  // Lines exchanges have taken, counted while the session's thread hands
  // one over.
  std::atomic<bool> handing_over_{false};
  uint64_t exchange_lines_ = 0;
  Callbacks callbacks_;
  CallContext context_;
  // The answer being made: kept from request to request, so that its room
  // is allocated once. A nested request's answer is written out before the
  // request that waits for it makes its own.
  std::string answer_;
};

}  // namespace

int RunSession(Channels& channels, const Containment& containment) {
  try {
    return Session(channels, containment).Run();
  } catch (const std::bad_alloc&) {
    channels.err.Write(ErrorDocument("out of memory"));
    return 1;
  }
}
