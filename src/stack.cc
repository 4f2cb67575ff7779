#include "stack.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

// The highest address of the calling thread's stack, or null where the
// system does not tell it. Above a run's own first frame lie the frames
// before it and, on the main thread, the program's arguments and
// environment, which use the stack's limit too.
const char* StackTop() {
#if defined(__APPLE__)
  return static_cast<const char*>(pthread_get_stackaddr_np(pthread_self()));
#elif defined(__GLIBC__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
  void* lowest = nullptr;
  size_t size = 0;
  int status = pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  return status == 0 ? static_cast<const char*>(lowest) + size : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace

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
  // The stack begins at its top, when the system tells it and it lies
  // above the run's first frame, within the limit.
  const char* top = StackTop();
  if (top != nullptr && top > base_ &&
      static_cast<size_t>(top - base_) < limit_) {
    base_ = top;
  }
  return limit_;
}

bool StackRoom::Leaves(size_t more) const {
  char here;
  size_t whole = limit();
  auto used = static_cast<size_t>(base_ - &here);
  size_t reserve = std::max(whole / 4, size_t{512} << 10);
  return reserve < whole && used <= whole - reserve &&
         more <= whole - reserve - used;
}
