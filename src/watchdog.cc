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
  Clock::time_point now = Clock::now();
  frames_.emplace_back(id, Running{frame, exchanges_, left, now});
  WakeFor(now + left);
  return id;
}

void Watchdog::End(uint64_t id) {
  // The thread is not woken: at the time it waits for it finds the frame
  // gone. (Waking it at every request would cost each request more than
  // its call.)
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = Find(id);
  if (found != frames_.end()) frames_.erase(found);
}

std::vector<std::pair<uint64_t, Watchdog::Running>>::iterator Watchdog::Find(
    uint64_t id) {
  // Few: one a request under way, the latest last.
  auto found = frames_.end();
  while (found != frames_.begin()) {
    if ((--found)->first == id) return found;
  }
  return frames_.end();
}

void Watchdog::WakeFor(Clock::time_point deadline) {
  if (deadline < waiting_until_) changed_.notify_all();
}

void Watchdog::Settle(size_t before, Clock::time_point now) {
  for (auto& [id, running] : frames_) {
    if (running.exchanges == before) running.left -= now - running.since;
    if (running.exchanges == exchanges_) running.since = now;
  }
}

void Watchdog::BeginExchange() {
  // Clocks stop: no deadline comes sooner, and the thread sleeps on.
  std::lock_guard<std::mutex> lock(mutex_);
  size_t before = exchanges_++;
  Settle(before, Clock::now());
}

void Watchdog::EndExchange() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (exchanges_ == 0) return;
  size_t before = exchanges_--;
  Clock::time_point now = Clock::now();
  Settle(before, now);
  // The clocks that start again may run out before the thread would wake.
  for (const auto& [id, running] : frames_) {
    if (running.exchanges == exchanges_) WakeFor(now + running.left);
  }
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
      waiting_until_ = Clock::time_point::max();
      changed_.wait(lock);
      waiting_until_ = Clock::time_point::min();
      continue;
    }
    if (Clock::now() < *first) {
      waiting_until_ = *first;
      changed_.wait_until(lock, *first);
      waiting_until_ = Clock::time_point::min();
      continue;
    }
    // Past its limit: its document is written between answers, and only
    // while the frame is still under way once the writes are held.
    lock.unlock();
    std::lock_guard<std::mutex> writes(writes_);
    lock.lock();
    auto found = Find(first_id);
    if (found == frames_.end() || found->second.exchanges != exchanges_ ||
        Clock::now() < found->second.since + found->second.left) {
      continue;
    }
    Frame frame = found->second.frame;
    frames_.erase(found);
    lock.unlock();
    expire_(frame);  // Ends the process; a test's may return.
    lock.lock();
  }
}
