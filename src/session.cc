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

#include "callback.h"
#include "error.h"
#include "exchanges.h"
#include "host_line.h"
#include "json.h"
#include "json_reader.h"
#include "request_limits.h"
#include "request_members.h"
#include "request_server.h"

namespace {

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
        limits_(channels, containment.timeout),
        lines_(channels.in, kMaxRequestLine),
        callbacks_(*this, abandon_),
        server_(&callbacks_,
                containment.readable ? &*containment.readable : nullptr) {
    if (channels.shared_memory != nullptr) {
      server_.memory().UseShared(channels.shared_memory,
                                 channels.shared_memory_size);
    }
    if (channels.shared_batch != nullptr) {
      server_.batch().row = &channels.shared_batch[0];
      server_.batch().rows = &channels.shared_batch[1];
    }
    limits_.Follow(&server_.batch());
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
          if (!exchanges_.empty()) {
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
          if (!exchanges_.empty()) exchanges_.TakeLine();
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
    } hosts_time(limits_.watchdog());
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
  // The session's thread read a request that the host sent from inside an
  // exchange: that exchange serves it on its own thread (the thread may
  // hold what the request needs), while this one lets go of the gate until
  // the exchange has taken the line.
  void HandToExchange(std::string_view line) {
    lines_.PutBack(line);
    exchanges_.WaitForAnExchangeToTake(callbacks_.gate());
    UseStack(this_threads_stack);
  }

  // Lets the session's thread, which waits between requests, take the
  // request line that a callback's exchange read.
  void LeaveRequestToSession(std::string_view line) {
    lines_.PutBack(line);
    exchanges_.WaitForTheSessionToTake(callbacks_.gate(),
                                       [this] { channels_.in.Wake(); });
  }

  void UseStack(const StackRoom* stack) {
    if (server_.stack() == stack) return;  // Most requests: the same thread.
    server_.UseStack(stack);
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
    Exchanges::Waiting waiting{id, &accept, fault};
    Exchanges::UnderWay under_way(&exchanges_, &waiting);
    if (!limits_.WriteBetweenAnswers(line)) {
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
            if (!limits_.WriteBetweenAnswers(ErrorDocument(TooLong()))) {
              EndProcess(CannotWrite("answer", channels_.out));
            }
            continue;
          }
          *fault = TooLong();
          return;
        case LineReader::Status::kLine:
          exchanges_.NoteLineTaken();
          break;
      }
      Arena& arena = ArenaFor(depth_ + 1);
      arena.Reset();
      HostLine message =
          ReadHostLine(next, server_.declarations(), reader_, &arena);
      if (message.kind != HostLine::Kind::kReturn && between &&
          between_requests_ && !exchanges_.SentInside(message, waiting)) {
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
          Exchanges::Waiting* answered =
              exchanges_.Answered(returned.id, fault);
          if (answered == nullptr) return;
          // This exchange's own, or another's, which takes it once it goes
          // on.
          Exchanges::Hand(answered, returned);
          if (answered == &waiting) return;
          continue;
        }
        case HostLine::Kind::kCallByHandle:
        case HostLine::Kind::kRequest:
          break;
      }
      callbacks_.BeginRequest();
      ++depth_;
      const std::string& answer = server_.stack()->Leaves(0)
                                      ? Serve(message, arena)
                                      : Refuse(TooDeep(depth_));
      bool written;
      {
        std::unique_lock<std::mutex> writing = limits_.Answering(depth_);
        written = channels_.out.Write(answer);
      }
      --depth_;
      if (!written) EndProcess(CannotWrite("answer", channels_.out));
      callbacks_.EndRequest();
    }
  }

  std::string TooLong() const {
    return "the request line is longer than " +
           std::to_string(kMaxRequestLine) + " bytes";
  }

  std::string TooDeep(size_t depth) const {
    return "a request " + std::to_string(depth) +
           " callbacks deep would leave the stack too little room (its "
           "limit is " +
           std::to_string(server_.stack()->limit()) + " bytes)";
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
    HostLine message =
        ReadHostLine(line, server_.declarations(), reader_, &arena);
    if (!exchanges_.empty() && exchanges_.SentFrom(message) != nullptr)
        [[unlikely]] {
      HandToExchange(line);
      return true;
    }
    // The return of a callback called between requests.
    if (message.kind == HostLine::Kind::kReturn && !exchanges_.empty()) {
      ReturnLine returned;
      std::string fault = ReadReturn(message.message, &returned);
      Exchanges::Waiting* answered =
          fault.empty() ? exchanges_.Answered(returned.id, &fault) : nullptr;
      if (answered != nullptr) {
        Exchanges::Hand(answered, returned);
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
      server_.Serve(line, arena, depth_, &limits_, &channels_, tag, &answer_);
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
    if (!limits_.active()) [[likely]] {
      written = channels_.out.Write(answer);
    } else {
      std::unique_lock<std::mutex> writing = limits_.Answering(depth_);
      written = channels_.out.Write(answer);
    }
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
  RequestLimits limits_;
  LineReader lines_;
  json::Reader reader_;
  std::vector<std::unique_ptr<Arena>> arenas_;
  size_t depth_ = 0;               // Of the request being served.
  Exchanges exchanges_;            // The callbacks' exchanges under way.
  bool between_requests_ = false;  // The session's thread waits for one.
  Callbacks callbacks_;
  // What lives from request to request, and the rooms each kind is
  // served in.
  RequestServer server_;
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
