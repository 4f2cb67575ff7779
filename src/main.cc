// The program's entry point: everything that concerns the whole process
// (descriptors, buffering, signals, how the process may end) is settled
// here, so that the run driver stays free of it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "run.h"

namespace {

// Writes straight to a descriptor, past stdio, waiting when the descriptor
// is non-blocking and full.
class DescriptorOutput : public Output {
 public:
  // `shares_stdio`: the descriptor also receives what the called code
  // prints, so its stdio buffers are flushed first and come before the
  // document. (Standard output is unbuffered, so only a library that set
  // its own buffering leaves anything there.)
  DescriptorOutput(int fd, bool shares_stdio)
      : fd_(fd), shares_stdio_(shares_stdio) {}

  bool Write(std::string_view text) override {
    if (shares_stdio_) std::fflush(nullptr);
    // A reader that has gone away must end the run with status 1 and an
    // error document, not kill it silently. Set only now, so that the
    // called code ran with the host's disposition.
    std::signal(SIGPIPE, SIG_IGN);
    if (!StillTheSame()) {
      failure_ = "the called code closed or replaced its descriptor";
      return false;
    }
    while (!text.empty()) {
      ssize_t written = write(fd_, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable()) {
          continue;
        }
        return false;
      }
      text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  std::string_view failure() const override { return failure_; }

  // Notes what the descriptor is now, for the check before each write.
  // False when it is not open.
  bool RememberIdentity() {
    struct stat now;
    if (fstat(fd_, &now) != 0) return false;
    device_ = now.st_dev;
    inode_ = now.st_ino;
    file_type_ = now.st_mode & S_IFMT;
    check_identity_ = true;
    return true;
  }

  // After this, nothing can be written through the descriptor.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // The descriptor still leads where it led when it was set aside: called
  // code may have closed it, or closed it and opened something else there.
  bool StillTheSame() const {
    if (!check_identity_) return true;
    struct stat now;
    return fd_ >= 0 && fstat(fd_, &now) == 0 && now.st_dev == device_ &&
           now.st_ino == inode_ && (now.st_mode & S_IFMT) == file_type_;
  }

  // A host may hand over a non-blocking pipe: a full one is waited for.
  bool WaitUntilWritable() const {
    struct pollfd ready = {fd_, POLLOUT, 0};
    for (;;) {
      if (poll(&ready, 1, -1) >= 0) return true;
      if (errno != EINTR) return false;
    }
  }

  int fd_;
  bool shares_stdio_;
  bool check_identity_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t file_type_ = 0;
  std::string_view failure_;
};

// Points each of `fds` at /dev/null, so that what is written there is
// dropped.
void PointAtNothing(std::initializer_list<int> fds) {
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;
  for (int fd : fds) {
    if (fd != null_fd) dup2(null_fd, fd);
  }
  if (null_fd > STDERR_FILENO) close(null_fd);
}

// A close-on-exec copy of `fd` at the top of the descriptors the process
// may open under the usual limits (1024 on Linux, 256 on macOS), far from
// the low numbers that libraries open and close, or the lowest free number
// above 2 under a smaller limit or when those are taken. -1 when `fd` is not
// open. (The limit itself is not asked: a failed try costs less than binding
// getrlimit.)
int HighCopy(int fd) {
  for (int lowest : {1023, 255, STDERR_FILENO + 1}) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (copy >= 0 || errno == EBADF) return copy;
  }
  return -1;
}

// Keeps a private copy of descriptor 1 for the runner's own output and
// points descriptor 1 at standard error (or at nothing when standard error
// is closed): whatever the library prints, through stdio or raw writes,
// cannot mix with the response. Standard output is unbuffered, so text
// printed before a crash is not lost. Returns the copy, or -1 when
// descriptor 1 was not open.
int SetAsideStandardOutput() {
  int response_fd = HighCopy(STDOUT_FILENO);
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) PointAtNothing({STDOUT_FILENO});
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return response_fd;
}

// Set when the driver has returned: the process then ends as it said.
bool run_finished = false;

// An ending before the driver returns goes through `exit` called by the
// library's code (its initialisation, the function, what they trigger):
// that is not an outcome of the run, so it becomes an error document and
// status 1.
void EndedByCalledCode(const std::string& status_text) {
  std::string message = "the called code ended the process";
  message.append(status_text).append(" before the response was written");
  DescriptorOutput(STDERR_FILENO, true).Write(ErrorDocument(message));
  _exit(1);
}

void WatchForEarlyExit() {
#if defined(__GLIBC__)
  // glibc tells the handler the status that `exit` was given.
  on_exit(
      [](int status, void*) {
        if (!run_finished) {
          EndedByCalledCode(" with status " + std::to_string(status));
        }
      },
      nullptr);
#else
  std::atexit([] {
    if (!run_finished) EndedByCalledCode("");
  });
#endif
}

// After an error document, the library's exit-time code (its atexit
// handlers and destructors) could still print a document of its own after
// ours; a host takes the last one, so that output is dropped.
void DiscardLaterOutput() {
  std::fflush(nullptr);
  PointAtNothing({STDOUT_FILENO, STDERR_FILENO});
}

}  // namespace

int main(int argc, char** argv) {
  DescriptorOutput out(SetAsideStandardOutput(), false);
  out.RememberIdentity();
  WatchForEarlyExit();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  DescriptorOutput err(STDERR_FILENO, true);
  int status = RunMain(args, out, err);
  run_finished = true;
  // Code that runs at exit finds no way to the host's standard output.
  out.Close();
  if (status == 1) DiscardLaterOutput();
  return status;
}
