#include "stack.h"

#include <sys/resource.h>

#include <algorithm>

size_t StackRoom::limit() const {
  if (limit_ != 0) return limit_;
  constexpr size_t kUsual = size_t{8} << 20;
  constexpr size_t kMost = size_t{1} << 30;
  struct rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) {
    limit_ = kUsual;
  } else {
    limit_ = std::clamp<size_t>(stack.rlim_cur, 1, kMost);
  }
  return limit_;
}

bool StackRoom::Leaves(size_t more) const {
  char here;
  auto used = static_cast<size_t>(base_ - &here);
  size_t whole = limit();
  size_t reserve = std::max(whole / 4, std::min(size_t{512} << 10, whole / 2));
  return used <= whole - reserve && more <= whole - reserve - used;
}
