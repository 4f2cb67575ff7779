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
  if (returning_.size() <= level) returning_.resize(level + 1);
  ++returning_[level];
  changed_.wait(lock, [&] { return !held_ && level_ == level; });
  --returning_[level];
  held_ = true;
}

bool Gate::Returning(size_t level) const {
  return level < returning_.size() && returning_[level] != 0;
}

bool Gate::Enter(const std::atomic<bool>* given_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t ticket = next_ticket_++;
  auto given_up_now = [&] {
    return given_up != nullptr && given_up->load(std::memory_order_acquire);
  };
  changed_.wait(lock, [&] {
    return given_up_now() || (!held_ && turn_ == ticket && !Returning(level_));
  });
  if (given_up_now()) {
    // Its turn passes to the next call, which would wait for it for ever.
    skipped_.insert(ticket);
    SkipGivenUp();
    lock.unlock();
    changed_.notify_all();
    return false;
  }
  ++turn_;
  SkipGivenUp();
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
    // From 1 back to 0, say, which lets a waiting Return(0) go on.
    --level_;
    held_ = false;
  }
  changed_.notify_all();
}
