#include "stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

// The lowest address the calling thread's stack may reach, or null where
// the system does not tell it. It takes in what the stack holds above a
// run's own first frame: the frames before it and, on the main thread, the
// program's arguments and environment, which use the limit too.
const char* StackFloor(size_t* size) {
#if defined(__APPLE__)
  pthread_t self = pthread_self();
  *size = pthread_get_stacksize_np(self);
  return static_cast<const char*>(pthread_get_stackaddr_np(self)) - *size;
#elif defined(__GLIBC__)
  // Found when asked, not bound when the program starts: each symbol bound
  // at start-up costs every run the loader's work, and few runs ask.
  using GetAttributes = int (*)(pthread_t, pthread_attr_t*);
  using GetStack = int (*)(const pthread_attr_t*, void**, size_t*);
  using Destroy = int (*)(pthread_attr_t*);
  auto get_attributes = reinterpret_cast<GetAttributes>(
      dlsym(RTLD_DEFAULT, "pthread_getattr_np"));
  auto get_stack =
      reinterpret_cast<GetStack>(dlsym(RTLD_DEFAULT, "pthread_attr_getstack"));
  auto destroy =
      reinterpret_cast<Destroy>(dlsym(RTLD_DEFAULT, "pthread_attr_destroy"));
  pthread_attr_t attributes;
  if (get_attributes == nullptr || get_stack == nullptr || destroy == nullptr ||
      get_attributes(pthread_self(), &attributes) != 0) {
    return nullptr;
  }
  void* lowest = nullptr;
  int status = get_stack(&attributes, &lowest, size);
  destroy(&attributes);
  return status == 0 ? static_cast<const char*>(lowest) : nullptr;
#else
  (void)size;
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
  size_t told_size = 0;
  const char* told = StackFloor(&told_size);
  // Another thread's stack is as large as it was made, whatever the
  // process's limit.
  if (thread_ == Thread::kOther && told != nullptr && told_size != 0) {
    limit_ = std::min(told_size, kMost);
  }
  // The floor the system tells, when it lies below the run's first frame
  // and within the limit of it; else the limit below that frame.
  floor_ = base_ - std::min<size_t>(limit_, reinterpret_cast<uintptr_t>(base_));
  if (told != nullptr && told < base_ && told > floor_) floor_ = told;
  return limit_;
}

size_t StackRoom::RoomBelow(const char* here) const {
  limit();
  return here > floor_ ? static_cast<size_t>(here - floor_) : 0;
}

bool StackRoom::Leaves(size_t more) const {
  char here;
  size_t room = RoomBelow(&here);
  size_t least =
      thread_ == Thread::kRun ? size_t{512} << 10 : size_t{128} << 10;
  size_t reserve = std::max(limit() / 4, least);
  return room >= reserve && more <= room - reserve;
}

bool StackRoom::Holds(size_t more) const {
  char here;
  return more <= RoomBelow(&here);
}
