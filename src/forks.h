#ifndef LIBCALL_FORKS_H_
#define LIBCALL_FORKS_H_

// Whether this is the process the program started as. Called code may
// fork: a child that comes back into the program's code (its call returned,
// or it called a callback) is never the program, since the requests and
// the answers are its parent's, so it ends at once, before it reads or
// writes anything, flushing nothing.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

// Notes the process the program starts as; `main` calls it first.
void NoteStartedProcess();

// The id of the process the program started as (the id of its main thread
// too), and of this one, asked of the kernel directly. Do not throw.
pid_t StartedProcess();
pid_t ProcessId();

// Has a fork mark the child, so that telling one asks nothing of the
// kernel: a session's, whose every request would pay for the asking.
// Does not throw.
void WatchForForks();

namespace forks_detail {
// Set in a child by the fork handler that a session installs; until then
// (a one-shot run, which writes once) the process's id tells.
inline std::atomic<bool> forked{false};
inline bool watching = false;
}  // namespace forks_detail

// Whether this is a child that called code forked. Does not throw.
inline bool InForkedChild() {
  return forks_detail::watching
             ? forks_detail::forked.load(std::memory_order_relaxed)
             : ProcessId() != StartedProcess();
}

// Ends a forked child at once, with status 1.
inline void EndIfForkedChild() {
  if (InForkedChild()) [[unlikely]]
    _exit(1);
}

#endif  // LIBCALL_FORKS_H_
