#ifndef LIBCALL_WATCHDOG_H_
#define LIBCALL_WATCHDOG_H_

// Time limits on the requests under way, kept by a thread of its own. Each
// request with a limit is a frame whose clock runs while its own work does
// (in the program and in native code), and stops while a callback it made
// waits for the host, whose answers (and the requests the host sends
// meanwhile, which have frames of their own) are the host's time. Past a
// frame's limit the thread runs the expiry, which ends the process: native
// code cannot be stopped safely where it stands.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class Watchdog {
 public:
  // What a frame was made for: its limit in seconds, and its request's
  // tag (when it has one).
  struct Frame {
    double limit = 0;
    bool tagged = false;
    uint64_t tag = 0;
  };

  // `expire` is called on the watchdog's thread, with writes() held, for
  // the first frame past its limit; it must end the process. Starts the
  // thread. Throws std::system_error when no thread can be made.
  explicit Watchdog(std::function<void(const Frame&)> expire);
  // Stops the thread, which expires nothing after.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A frame for `frame`, its clock running from now; its id for End. Does
  // not throw but std::bad_alloc.
  uint64_t Begin(const Frame& frame);
  // Ends the frame `id`: its limit no longer holds. Does not throw.
  void End(uint64_t id);

  // A callback's exchange with the host begins, or ends: the clocks of the
  // frames that began before it stop until it ends (exchanges may end in
  // any order: they are counted). Does not throw.
  void BeginExchange();
  void EndExchange();

  // The lock that every write of an answer or a callback line holds, so
  // that an expiry writes its document whole, between them, and never for
  // a frame that has ended.
  std::mutex& writes() { return writes_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Running {
    Frame frame;
    size_t exchanges;  // Those under way when it began: it runs at them.
    Clock::duration left;
    Clock::time_point since;  // When its clock last started.
  };

  void Watch();
  // Settles every frame's time left as of `now`, the exchanges having been
  // `before` and becoming exchanges_. Call with mutex_ held.
  void Settle(size_t before, Clock::time_point now);

  std::function<void(const Frame&)> expire_;
  std::mutex writes_;
  std::mutex mutex_;  // Guards what follows.
  std::condition_variable changed_;
  std::map<uint64_t, Running> frames_;
  uint64_t next_id_ = 0;
  size_t exchanges_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

#endif  // LIBCALL_WATCHDOG_H_
