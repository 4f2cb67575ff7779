#ifndef LIBCALL_PROCESS_CONTROL_H_
#define LIBCALL_PROCESS_CONTROL_H_

// The program's control of its own process, which only `main` uses: a
// run's resource limits (setrlimit; the CPU's and a file size's, when
// reached, told by an error document and status kLimitStatus), its sandbox
// (sandbox.h), ending at once, and following the host: a process whose
// host has ended ends too, whatever its called code is doing.

#include <string>

#include "channel.h"
#include "containment.h"

class ProgramControl : public ProcessControl {
 public:
  // `channels`, which must outlive it: where a limit's document goes (the
  // answer owed, else the error channel), written to `out_fd` or `err_fd`.
  ProgramControl(const Channels* channels, int out_fd, int err_fd)
      : channels_(channels), out_fd_(out_fd), err_fd_(err_fd) {}

  std::string Contain(const Containment& containment) override;
  // At once on Linux (the kernel's signal, SIGRTMAX, caught: called code
  // that takes that signal for its own keeps the end from being followed),
  // within a moment elsewhere; status 1 and no document: nothing reaches a host
  // that is gone.
  void FollowHost() override;
  [[noreturn]] void End(int status) override;

 private:
  const Channels* channels_;
  int out_fd_;
  int err_fd_;
};

#endif  // LIBCALL_PROCESS_CONTROL_H_
