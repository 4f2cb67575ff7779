/*
 * Runs a single thread that sleeps until the earliest deadline among the frames whose clocks run,
 * then calls the expiry for that frame. Begin, End and the exchange calls change the shared state
 * under mutex_ and notify changed_, so the thread picks its deadline afresh after each change.
 * Where both locks are needed, writes_ is taken before mutex_.
 */
#include "watchdog.h"

#include <optional>

Watchdog::Watchdog(std::function<void(const Frame&)> expire)
    : expire_(std::move(expire)), thread_([this] { Watch(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

uint64_t Watchdog::Begin(const Frame& frame) {
  auto left = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(frame.limit));
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t id = ++next_id_;
  frames_[id] = Running{frame, exchanges_, left, Clock::now()};
  changed_.notify_all();
  return id;
}

void Watchdog::End(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.erase(id);
  changed_.notify_all();
}

// A frame begun with 0.2 s that meets an exchange 0.05 s later keeps 0.15 s; when the count
// returns to its own, `since` restarts and its deadline is 0.15 s from then.
void Watchdog::Settle(size_t before, Clock::time_point now) {
  for (auto& [id, running] : frames_) {
    if (running.exchanges == before) running.left -= now - running.since;
    if (running.exchanges == exchanges_) running.since = now;
  }
}

void Watchdog::BeginExchange() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t before = exchanges_++;
  Settle(before, Clock::now());
  changed_.notify_all();
}

void Watchdog::EndExchange() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unmatched end is ignored, as the unsigned count would otherwise wrap and match no frame.
  if (exchanges_ == 0) return;
  size_t before = exchanges_--;
  Settle(before, Clock::now());
  changed_.notify_all();
}

void Watchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // The running frame whose limit comes first.
    std::optional<Clock::time_point> first;
    uint64_t first_id = 0;
    for (const auto& [id, running] : frames_) {
      if (running.exchanges != exchanges_) continue;
      Clock::time_point deadline = running.since + running.left;
      if (!first || deadline < *first) {
        first = deadline;
        first_id = id;
      }
    }
    if (!first) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < *first) {
      changed_.wait_until(lock, *first);
      continue;
    }
    // Past its limit: its document is written between answers, and only
    // while the frame is still under way once the writes are held.
    lock.unlock();
    // mutex_ had to be released first: a writer may hold writes_ while calling End, which needs
    // mutex_, and the two threads would deadlock.
    std::lock_guard<std::mutex> writes(writes_);
    lock.lock();
    auto found = frames_.find(first_id);
    if (found == frames_.end() || found->second.exchanges != exchanges_ ||
        Clock::now() < found->second.since + found->second.left) {
      continue;
    }
    Frame frame = found->second.frame;
    // Erased before the call, so that a frame expires once even if expire_ returns.
    frames_.erase(found);
    lock.unlock();
    expire_(frame);  // Ends the process; a test's may return.
    lock.lock();
  }
}
