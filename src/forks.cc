#include "forks.h"

#include <dlfcn.h>

#include "raw_syscall.h"

namespace {

pid_t started_as = 0;

}  // namespace

void NoteStartedProcess() { started_as = ProcessId(); }

pid_t StartedProcess() { return started_as; }

pid_t ProcessId() {
#if defined(__linux__)
  return static_cast<pid_t>(RawSyscall(SYS_getpid));
#else
  return getpid();
#endif
}

void WatchForForks() {
  // Asked for by name: bound at start-up, it would cost every run a symbol
  // lookup that only sessions need.
  using AtFork = int (*)(void (*)(), void (*)(), void (*)());
  auto at_fork =
      reinterpret_cast<AtFork>(dlsym(RTLD_DEFAULT, "pthread_atfork"));
  if (at_fork != nullptr && at_fork(nullptr, nullptr, [] {
                              forks_detail::forked.store(true);
                            }) == 0) {
    forks_detail::watching = true;
  }
}
