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
  ++returning_[level];
  changed_.wait(lock, [&] { return !held_ && level_ == level; });
  if (--returning_[level] == 0) returning_.erase(level);
  held_ = true;
}

bool Gate::Enter(const std::atomic<bool>* given_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t ticket = next_ticket_++;
  auto given_up_now = [&] {
    return given_up != nullptr && given_up->load(std::memory_order_acquire);
  };
  changed_.wait(lock, [&] {
    return given_up_now() ||
           (!held_ && turn_ == ticket && returning_.count(level_) == 0);
  });
  if (given_up_now()) {
    // Its turn passes to the next call, which would wait for it for ever.
    skipped_.insert(ticket);
    while (skipped_.erase(turn_) != 0) ++turn_;
    lock.unlock();
    changed_.notify_all();
    return false;
  }
  ++turn_;
  while (skipped_.erase(turn_) != 0) ++turn_;
  ++level_;
  held_ = true;
  return true;
}

void Gate::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

void Gate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --level_;
    held_ = false;
  }
  changed_.notify_all();
}
