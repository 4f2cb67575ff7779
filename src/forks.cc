#include "forks.h"

#include <pthread.h>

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
  // Called, not looked up by name: the C library's default version of it
  // is none, so dlsym finds nothing.
  if (pthread_atfork(nullptr, nullptr,
                     [] { forks_detail::forked.store(true); }) == 0) {
    forks_detail::watching = true;
  }
}
