/*
 * Passes one hold between threads; each release wakes all waiters, because their conditions
 * differ.
 */
#include "gate.h"

size_t Gate::Open() {
  size_t level;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    level = level_;
    held_ = false;
  }
  changed_.notify_all();
  return level;
}

void Gate::Return(size_t level) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before waiting, so that Enter admits no callback at this level first.
  ++returning_[level];
  changed_.wait(lock, [&] { return !held_ && level_ == level; });
  if (--returning_[level] == 0) returning_.erase(level);
  held_ = true;
}

void Gate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t ticket = next_ticket_++;
  changed_.wait(lock, [&] {
    return !held_ && turn_ == ticket && returning_.count(level_) == 0;
  });
  ++turn_;
  ++level_;
  held_ = true;
}

void Gate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From 1 back to 0, say, which lets a waiting Return(0) go on.
    --level_;
    held_ = false;
  }
  changed_.notify_all();
}
