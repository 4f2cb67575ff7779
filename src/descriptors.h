#ifndef LIBCALL_DESCRIPTORS_H_
#define LIBCALL_DESCRIPTORS_H_

// The program's channels over the process's descriptors: the response set
// aside from standard output, which called code's printing cannot reach;
// a session's requests from a private copy of standard input; and, once a
// session asks for it, its shared-memory channel in their place.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "channel.h"
#include "forks.h"

// Points each of `fds` at /dev/null, so that what is written there is
// dropped and what is read there is at its end. Does not throw.
void PointAtNothing(std::initializer_list<int> fds);

// Keeps a private copy of descriptor 1 for the program's own output and
// points descriptor 1 at standard error (or at nothing when standard error
// is closed): whatever the library prints, through stdio or raw writes,
// cannot mix with the response. Standard output is unbuffered, so text
// printed before a crash is not lost. Returns the copy, or -1 when
// descriptor 1 was not open.
int SetAsideStandardOutput();

namespace descriptors_detail {
// Waits until `fd` is ready for `events`; false when it cannot be waited
// for.
bool Wait(int fd, short events);
// Set when a session begins: SIGPIPE is then ignored for the rest of the
// process (as servers do), so that a host that goes away ends the session
// with status 1, without a system call around every answer.
extern bool sigpipe_ignored;
// A close-on-exec copy of `fd` high in the descriptors' range (see
// descriptors.cc); -1 when `fd` is not open.
int HighCopy(int fd, int below_top);
}  // namespace descriptors_detail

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
    // Before the flush: a forked child's stdio buffers are copies of its
    // parent's.
    EndIfForkedChild();
    if (diverted_ != nullptr) return diverted_->Write(text);
    if (shares_stdio_) std::fflush(nullptr);
    bool written;
    if (descriptors_detail::sigpipe_ignored) {
      written = WriteAll(text);
    } else {
      // A reader that has gone away must end the run with status 1 and an
      // error document, not kill it silently. Only while writing: the
      // called code runs with the host's disposition.
      auto host_disposition = std::signal(SIGPIPE, SIG_IGN);
      written = WriteAll(text);
      std::signal(SIGPIPE, host_disposition);
    }
    // Tells why, when the called code closed or replaced the descriptor.
    if (!written) Confirm();
    return written;
  }

  // The descriptor still leads where it led when it was set aside: called
  // code may have closed it, or closed it and opened something else there.
  bool Confirm() override {
    if (diverted_ != nullptr) return diverted_->Confirm();
    struct stat now;
    if (check_identity_ &&
        (fd_ < 0 || fstat(fd_, &now) != 0 || now.st_dev != device_ ||
         now.st_ino != inode_ || (now.st_mode & S_IFMT) != file_type_)) {
      failure_ = "the called code closed or replaced its descriptor";
      return false;
    }
    return true;
  }

  std::string_view failure() const override {
    return diverted_ != nullptr ? diverted_->failure() : failure_;
  }
  std::string_view name() const override {
    return diverted_ != nullptr ? diverted_->name() : Output::name();
  }

  // From now on, what is written goes to `to` (a session's shared channel).
  void Divert(Output* to) { diverted_ = to; }

  // Notes what the descriptor leads to now, for Confirm; nothing when it
  // is not open (writing there then fails).
  void RememberIdentity() {
    struct stat now;
    if (fstat(fd_, &now) != 0) return;
    device_ = now.st_dev;
    inode_ = now.st_ino;
    file_type_ = now.st_mode & S_IFMT;
    check_identity_ = true;
  }

  // After this, nothing can be written through the descriptor.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool WriteAll(std::string_view text) const {
    while (!text.empty()) {
      ssize_t written = write(fd_, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        // A host may hand over a non-blocking pipe: a full one is waited
        // for.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
            descriptors_detail::Wait(fd_, POLLOUT)) {
          continue;
        }
        return false;
      }
      text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  int fd_;
  bool shares_stdio_;
  Output* diverted_ = nullptr;
  bool check_identity_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t file_type_ = 0;
  std::string_view failure_;
};

// A session's requests, from a private copy of descriptor 0 made at the
// first read: descriptor 0 then reads /dev/null, so called code that reads
// standard input cannot take requests. A one-shot run never reads, and
// leaves descriptor 0 alone.
class RequestInput : public Input {
 public:
  // `answers_fd`: the descriptor the answers go to, whose pipe is widened
  // with the requests' when the session begins.
  explicit RequestInput(int answers_fd) : answers_fd_(answers_fd) {}

  ssize_t Read(char* buffer, size_t size) override {
    EndIfForkedChild();
    SetAside();
    if (diverted_ != nullptr) return diverted_->Read(buffer, size);
    for (;;) {
      ssize_t n = read(fd_, buffer, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          descriptors_detail::Wait(fd_, POLLIN)) {
        continue;
      }
      return -1;
    }
  }

  bool Readable(bool wait) override {
    EndIfForkedChild();
    SetAside();
    if (diverted_ != nullptr) return diverted_->Readable(wait);
    if (wait && wake_[0] < 0 && !MakeWakePipe()) wait = false;
    struct pollfd ready[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int found = poll(ready, wait ? 2 : 1, wait ? -1 : 0);
      if (found < 0 && errno == EINTR) continue;
      if (found < 0) return true;  // Reading will tell.
      if (wait && ready[1].revents != 0) {
        char drained[64];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
      }
      return ready[0].revents != 0;
    }
  }

  void Wake() override {
    if (diverted_ != nullptr) return diverted_->Wake();
    if (wake_[1] >= 0) (void)!write(wake_[1], "", 1);
  }

  std::string_view name() const override {
    return diverted_ != nullptr ? diverted_->name() : Input::name();
  }
  std::string_view failure() const override {
    return diverted_ != nullptr ? diverted_->failure() : Input::failure();
  }

  // From now on, requests come from `from` (a session's shared channel);
  // standard input stays the host's life line.
  void Divert(Input* from) { diverted_ = from; }

  // Whether the host still holds standard input open.
  bool HostThere() {
    SetAside();
    struct pollfd hung = {fd_, POLLIN, 0};
    return !(poll(&hung, 1, 0) > 0 && (hung.revents & (POLLHUP | POLLERR)));
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void SetAside() {
    if (set_aside_) return;
    set_aside_ = true;
    WatchForForks();
    fd_ = descriptors_detail::HighCopy(STDIN_FILENO, 1);
    PointAtNothing({STDIN_FILENO});
#if defined(F_SETPIPE_SZ)
    // A host that sends many requests before it reads their answers (or
    // many answers come before it reads) waits less on wider pipes; where
    // they are no pipes, or the system's limit is lower, nothing changes.
    for (int fd : {fd_, answers_fd_}) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    std::signal(SIGPIPE, SIG_IGN);
    descriptors_detail::sigpipe_ignored = true;
  }

  // A pipe whose byte ends a Readable that waits: made when one first
  // waits, both ends close-on-exec and non-blocking.
  bool MakeWakePipe() {
    if (pipe(wake_) != 0) return false;
    for (int fd : wake_) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
  }

  bool set_aside_ = false;
  Input* diverted_ = nullptr;
  int answers_fd_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
};

#endif  // LIBCALL_DESCRIPTORS_H_
