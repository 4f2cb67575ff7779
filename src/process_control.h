#ifndef LIBCALL_PROCESS_CONTROL_H_
#define LIBCALL_PROCESS_CONTROL_H_

// The program's control of its own process, which only `main` uses: a
// run's resource limits (setrlimit; the CPU's and a file size's, when
// reached, told by an error document and status kLimitStatus), its sandbox
// (sandbox.h), ending at once, and following the host: a process whose
// host has ended ends too, whatever its called code is doing.

#include <functional>
#include <memory>
#include <string>

#include "channel.h"
#include "containment.h"
#include "shared_channel.h"

class ProgramControl : public ProcessControl {
 public:
  // `channels`, which must outlive it: where a limit's document goes (the
  // answer owed, else the error channel), written to `out_fd` or `err_fd`.
  ProgramControl(Channels* channels, int out_fd, int err_fd)
      : channels_(channels), out_fd_(out_fd), err_fd_(err_fd) {}

  // How the program's input and output are diverted to a shared channel's,
  // and how it tells that the host still holds its end of the pipes.
  using Divert = std::function<void(Input* from, Output* to)>;
  void WhenShared(Divert divert, SharedChannel::HostThere host_there) {
    divert_ = std::move(divert);
    host_there_ = std::move(host_there);
  }

  std::string Contain(const Containment& containment) override;
  // Maps the memory, closes `fd`, and diverts; a limit's document that a
  // signal handler writes goes to the error channel from then on.
  std::string UseSharedChannel(int fd) override;
  // At once on Linux: a one-shot run is killed at the end of the thread
  // that started it, a session caught by the kernel's signal (SIGRTMAX;
  // called code that takes that signal for its own keeps the end from
  // being followed) and ended if its parent process is gone. At once on
  // Apple's platforms too, by a thread that waits. Status 1 and no
  // document: nothing reaches a host that is gone.
  void FollowHost(bool session) override;
  [[noreturn]] void End(int status) override;

 private:
  Channels* channels_;
  int out_fd_;
  int err_fd_;
  Divert divert_;
  SharedChannel::HostThere host_there_;
  std::unique_ptr<SharedChannel> shared_;
};

#endif  // LIBCALL_PROCESS_CONTROL_H_
