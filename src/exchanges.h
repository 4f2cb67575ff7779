#ifndef LIBCALL_EXCHANGES_H_
#define LIBCALL_EXCHANGES_H_

// The exchanges with the host that a session's callbacks have under way
// (each waits for its return; innermost last), which return answers which,
// and the hand-over of request lines between the session's thread and an
// exchange's: a line one of them read that the other is to serve.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gate.h"
#include "host_line.h"
#include "json.h"

class Exchanges {
 public:
  // A callback's exchange that waits for its return.
  struct Waiting {
    uint64_t id;  // As its line gave it; 0: none.
    const std::function<void(const json::Value&)>* accept;
    std::string* fault;
    bool answered = false;
  };

  // While it lives, `waiting` is under way in `exchanges`.
  class UnderWay {
   public:
    UnderWay(Exchanges* exchanges, Waiting* waiting);
    ~UnderWay();
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

   private:
    Exchanges* exchanges_;
    Waiting* waiting_;
  };

  bool empty() const { return waiting_.empty(); }

  // The waiting exchange that a request line says it was sent from, by its
  // member "in" (a declared callback's id), or null. Does not throw.
  Waiting* SentFrom(const HostLine& message);
  // Whether the host sent `message` from inside the exchange `waiting`.
  bool SentInside(const HostLine& message, const Waiting& waiting) {
    return waiting.id != 0 && SentFrom(message) == &waiting;
  }

  // The exchange that a return line's `id` answers: the innermost when it
  // has none. Null, with the fault in `fault`, for an id that no exchange
  // waits with. Throws std::bad_alloc only.
  Waiting* Answered(const json::Value* id, std::string* fault);

  // Hands the return `line` to the exchange `waiting`: its value, or the
  // error that fails it; a fault of converting the value is the
  // exchange's. Throws std::bad_alloc only.
  static void Hand(Waiting* waiting, const ReturnLine& line);

  // An exchange took a line: the session's thread may wait for that.
  void NoteLineTaken();
  // The session's thread took a line of its own.
  void TakeLine();
  // The session's thread, which put back a line an exchange is to serve,
  // lets `gate` go until an exchange has taken a line.
  void WaitForAnExchangeToTake(Gate& gate);
  // An exchange, which put back a line the session's thread is to serve,
  // rouses that thread (`wake`) and leaves `gate` until it has taken a
  // line, then waits its turn again.
  void WaitForTheSessionToTake(Gate& gate, const std::function<void()>& wake);

 private:
  std::vector<Waiting*> waiting_;
  std::mutex taken_mutex_;
  std::condition_variable line_taken_;
  // Lines the session's thread has taken, for an exchange that left it one.
  uint64_t lines_taken_ = 0;
  // Lines exchanges have taken, counted while the session's thread hands
  // one over.
  std::atomic<bool> handing_over_{false};
  uint64_t exchange_lines_ = 0;
};

#endif  // LIBCALL_EXCHANGES_H_
