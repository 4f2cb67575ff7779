#include "session.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "answer.h"
#include "callback.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "native_call.h"
#include "request.h"
#include "utf8.h"

namespace {

// A path or a symbol name as the bytes the loader takes: lone surrogates
// U+DC80..U+DCFF stand for the bytes 0x80..0xFF, as in text buffers. A NUL
// would cut the name short, so it is refused. Plain ASCII, the usual case,
// is the text itself; other bytes are decoded into `arena`.
std::string_view NameBytes(const json::Value& value, std::string_view key,
                           json::Arena* arena) {
  if (!value.is_string()) throw Error(std::string(key) + " must be a string");
  std::string_view text = value.text();
  bool plain = true;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    plain &= byte != 0 && byte < 0x80;
  }
  if (plain) return text;
  std::string bytes;
  if (!utf8::AppendUnescaped(text, &bytes)) {
    throw Error(std::string(key) +
                " holds a lone surrogate, which stands for no byte");
  }
  if (bytes.find('\0') != std::string::npos) {
    throw Error(std::string(key) + " holds a NUL character");
  }
  return arena->CopyText(bytes);
}

// Where nothing can be answered and no abandon was given (a test's
// channels): the process cannot go on.
[[noreturn]] void AbandonByAborting(std::string_view) { std::abort(); }

Abandon AbandonOf(const Channels& channels) {
  return channels.abandon != nullptr ? channels.abandon : AbandonByAborting;
}

// The size of this thread's stack: the process's limit, taken as 8 MiB
// when there is none (the usual default) and as at most 1 GiB. Requests
// that nest through callbacks are served only while they leave room on it.
size_t StackLimit() {
  struct rlimit limit;
  constexpr size_t kUsual = size_t{8} << 20;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUsual;
  }
  return std::min<size_t>(std::max<size_t>(limit.rlim_cur, size_t{1} << 20),
                          size_t{1} << 30);
}

// The state that lives from request to request.
class Session : public CallbackHost {
 public:
  explicit Session(Channels& channels)
      : channels_(channels),
        abandon_(AbandonOf(channels)),
        lines_(channels.in, kMaxRequestLine),
        stack_limit_(StackLimit()),
        stack_budget_(stack_limit_ -
                      std::max(stack_limit_ / 4, size_t{512} << 10)),
        callbacks_(*this, abandon_) {}

  int Run() {
    char base;
    stack_base_ = &base;
    for (;;) {
      // The answers written so far reached the host only if the channel is
      // still the one set aside. It is confirmed whenever the session is to
      // wait for requests and before it ends, not before every answer: a
      // closed channel fails the next write anyway, and this keeps a system
      // call off each answer.
      if (lines_.NeedsInput() && !Confirmed()) return 1;
      std::string_view line;
      switch (lines_.Next(&line)) {
        case LineReader::Status::kEnd:
          return Confirmed() ? 0 : 1;
        case LineReader::Status::kFailed:
          return Fail("cannot read requests from standard input");
        case LineReader::Status::kTooLong:
          if (!Deliver(ErrorDocument(TooLong()))) return 1;
          break;
        case LineReader::Status::kLine:
          if (!ServeLine(line)) return 1;
          break;
      }
    }
  }

  // A callback's question: the host's requests are served, each at one
  // level deeper than the request that made the call, until it returns.
  void Ask(std::string_view line,
           const std::function<void(const json::Value&)>& accept,
           std::string* fault) override {
    Exchange(line, accept, fault);
    GiveBackDeeperArenas();
  }

 private:
  // Asks the host `line` and serves its requests until its return or a
  // fault (see Ask).
  void Exchange(std::string_view line,
                const std::function<void(const json::Value&)>& accept,
                std::string* fault) {
    if (!channels_.out.Write(line)) {
      EndProcess(CannotWrite("callback", channels_.out));
    }
    for (;;) {
      std::string_view next;
      switch (lines_.Next(&next)) {
        case LineReader::Status::kEnd:
        case LineReader::Status::kFailed:
          EndProcess("the input ended while a callback waited for its return");
        case LineReader::Status::kTooLong:
          *fault = TooLong();
          return;
        case LineReader::Status::kLine:
          break;
      }
      json::Arena& arena = ArenaFor(depth_ + 1);
      arena.Reset();
      json::Value message;
      try {
        message = reader_.Parse(next, "request", &arena);
      } catch (const Error& e) {
        *fault =
            "the host sent a line that is neither a request nor a "
            "return: " +
            e.message();
        return;
      }
      if (!message.is_object()) {
        *fault = "the host sent a line that is neither a request nor a return";
        return;
      }
      if (const json::Value* returned = message.Find("return")) {
        accept(*returned);
        return;
      }
      callbacks_.BeginRequest();
      ++depth_;
      std::string answer = HasStackFor(depth_) ? Serve(message, arena)
                                               : ErrorDocument(TooDeep(depth_));
      --depth_;
      if (!channels_.out.Write(answer)) {
        EndProcess(CannotWrite("answer", channels_.out));
      }
      callbacks_.EndRequest();
    }
  }

  std::string TooLong() const {
    return "the request line is longer than " +
           std::to_string(kMaxRequestLine) + " bytes";
  }

  // Whether a request at `depth` (1 and more: served while callbacks wait)
  // leaves the native stack room to spare: a quarter of its limit, and at
  // least 512 KiB, for the called code and what unwinding needs.
  bool HasStackFor(size_t depth) const {
    if (depth == 0) return true;
    char here;
    auto used = static_cast<size_t>(stack_base_ - &here);
    return used < stack_budget_;
  }

  std::string TooDeep(size_t depth) const {
    return "a request " + std::to_string(depth) +
           " callbacks deep would leave the stack too little room (its "
           "limit is " +
           std::to_string(stack_limit_) + " bytes)";
  }

  // A callback has returned: the arenas of the levels below it are given
  // back, so that deep nesting holds nothing once it unwinds.
  void GiveBackDeeperArenas() {
    if (arenas_.size() > depth_ + 2) arenas_.resize(depth_ + 2);
  }

  // The arena of requests at `depth`: 0 for the session's own, one more for
  // each callback in between.
  json::Arena& ArenaFor(size_t depth) {
    while (arenas_.size() <= depth) {
      arenas_.push_back(std::make_unique<json::Arena>());
    }
    return *arenas_[depth];
  }

  // Serves and answers one line of the session's own; false when the
  // answer cannot be delivered.
  bool ServeLine(std::string_view line) {
    json::Arena& arena = ArenaFor(0);
    arena.Reset();
    callbacks_.BeginRequest();
    std::string answer;
    try {
      answer = Serve(reader_.Parse(line, "request", &arena), arena);
    } catch (const Error& e) {
      answer = ErrorDocument(e.message());  // The line is not JSON.
    }
    bool delivered = Deliver(answer);
    callbacks_.EndRequest();
    return delivered;
  }

  // The answer to one request: its response, or its error document. The
  // caller has begun the request for its callbacks, which live until it
  // ends it, once the answer is written.
  std::string Serve(const json::Value& request, json::Arena& arena) {
    channels_.owed = &channels_.out;
    try {
      return Call(request, arena);
    } catch (const Error& e) {
      return ErrorDocument(e.message());
    } catch (const std::bad_alloc&) {
      return ErrorDocument("out of memory");
    }
  }

  // The same steps, checks and fault order as a one-shot run.
  std::string Call(const json::Value& request, json::Arena& arena) {
    if (!request.is_object()) {
      throw Error(
          "a request must be an object with lib_path, func_name, params and "
          "return_type");
    }
    const json::Value& lib_path = RequiredMember(request, "lib_path");
    const json::Value& func_name = RequiredMember(request, "func_name");
    const json::Value& params_data = RequiredMember(request, "params");
    const json::Value& return_type = RequiredMember(request, "return_type");
    void* library = libraries_.Open(NameBytes(lib_path, "lib_path", &arena));
    void* function =
        libraries_.Find(library, NameBytes(func_name, "func_name", &arena));
    CountBudget budget;
    ResultSpec result =
        DecodeResultSpec(return_type, kReturnType, &budget, &arena);
    std::span<Argument> arguments =
        ConvertParams(params_data, &budget, &arena, &callbacks_);
    RawResult raw = CallFunction(function, result, arguments, &arena);
    if (!callbacks_.fault().empty()) throw Error(callbacks_.fault());
    return Answer(raw, result, params_data, arguments, &arena);
  }

  // Writes one answer of the session's own; false, with the error document
  // on standard error, when it cannot be delivered.
  bool Deliver(const std::string& answer) {
    bool written = channels_.out.Write(answer);
    channels_.owed = nullptr;
    if (!written) FailToAnswer();
    return written;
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
  Abandon abandon_;  // Ends the process; does not return.
  LineReader lines_;
  Libraries libraries_;
  json::Reader reader_;
  std::vector<std::unique_ptr<json::Arena>> arenas_;
  size_t depth_ = 0;                  // Of the request being served.
  const char* stack_base_ = nullptr;  // Where the session's frames begin.
  size_t stack_limit_;                // The thread's stack, in bytes.
  size_t stack_budget_;               // What nested requests may use of it.
  Callbacks callbacks_;
};

}  // namespace

int RunSession(Channels& channels) {
  try {
    return Session(channels).Run();
  } catch (const std::bad_alloc&) {
    channels.err.Write(ErrorDocument("out of memory"));
    return 1;
  }
}
