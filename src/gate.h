#ifndef LIBCALL_GATE_H_
#define LIBCALL_GATE_H_

// The gate of a session: one thread at a time serves it (reads its lines,
// serves its requests, writes its answers). The thread that serves lets go
// while native code runs, so that a callback called on any thread may come
// in; callbacks come in one at a time, in the order they came, each an
// exchange with the host one level above the one that was under way; and a
// thread back from native code goes on only once the exchanges begun while
// it was away are done, so that the host sees its exchanges nested as it
// asked for them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class Gate {
 public:
  // Made held by the thread that makes it, at level 0.
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The holder lets go while native code runs; returns the level it let go
  // at, which Return takes. Does not throw.
  size_t Open();
  // A thread back from native code that let go at `level` takes the gate
  // again once it is free and the level is back at `level`. Does not throw.
  void Return(size_t level);
  // A callback's exchange begins, on any thread: the gate is taken once it
  // is free, no thread back from native code waits at the level, and the
  // exchanges that came before this one have begun; the level goes up one.
  // False, the gate not taken, once `given_up` (when given) is true, which
  // Wake tells the waiting calls to look at. Does not throw.
  bool Enter(const std::atomic<bool>* given_up = nullptr);
  // Calls waiting to enter look again at what they wait for. Does not
  // throw.
  void Wake();
  // The exchange that Enter began is done: the level goes down one and the
  // gate is free. Does not throw.
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  size_t level_ = 0;
  uint64_t next_ticket_ = 0;    // Of the callbacks that come,
  uint64_t turn_ = 0;           // and the one whose turn it is.
  std::set<uint64_t> skipped_;  // Tickets of calls that gave up waiting.
  // Whether a thread back from native code waits for `level`.
  bool Returning(size_t level) const;
  // The turn passes over the calls that gave up waiting for it.
  void SkipGivenUp() {
    while (!skipped_.empty() && skipped_.erase(turn_) != 0) ++turn_;
  }

  // Threads back from native code, by the level they wait for (levels are
  // few, and the room for them is kept).
  std::vector<int> returning_;
};

#endif  // LIBCALL_GATE_H_
