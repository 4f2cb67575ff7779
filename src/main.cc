// The program's entry point: everything that concerns the whole process
// (descriptors, buffering, signals, how the process may end) is settled
// here, so that the run driver stays free of it.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#if defined(__APPLE__)
#include <pthread.h>
#endif
#include <stdlib.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "process_control.h"
#include "run.h"

namespace {

// Waits until `fd` is ready for `events`; false when it cannot be waited
// for.
bool Wait(int fd, short events) {
  struct pollfd ready = {fd, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Set when a session begins: SIGPIPE is then ignored for the rest of the
// process (as servers do), so that a host that goes away ends the session
// with status 1, without a system call around every answer.
bool sigpipe_ignored = false;

// Whether this is a child that called code forked and that came back into
// the program's code (its call returned, or it called a callback): the
// requests and the answers are its parent's, so it ends at once, before it
// reads or writes anything, flushing nothing (see EndIfForkedChild).
bool InForkedChild();
void EndIfForkedChild();
// Has a fork mark the child, so that telling one asks nothing of the
// kernel; a session's, whose every request would pay for the asking.
void WatchForForks();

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
    if (sigpipe_ignored) {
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
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd_, POLLOUT)) {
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

// Points each of `fds` at /dev/null, so that what is written there is
// dropped and what is read there is at its end.
void PointAtNothing(std::initializer_list<int> fds) {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  for (int fd : fds) {
    if (fd != null_fd) dup2(null_fd, fd);
  }
  if (null_fd > STDERR_FILENO) close(null_fd);
}

// A close-on-exec copy of `fd` at the top of the descriptors the process
// may open under the usual limits (1024 on Linux, 256 on macOS), less
// `below_top`, far from the low numbers that libraries open and close; or
// the lowest free number above 2 under a smaller limit or when those are
// taken. -1 when `fd` is not open. (The limit itself is not asked: a failed
// try costs less than binding getrlimit.)
int HighCopy(int fd, int below_top) {
  for (int lowest : {1023 - below_top, 255 - below_top, STDERR_FILENO + 1}) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (copy >= 0 || errno == EBADF) return copy;
  }
  return -1;
}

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
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd_, POLLIN)) {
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
    fd_ = HighCopy(STDIN_FILENO, 1);
    PointAtNothing({STDIN_FILENO});
#if defined(F_SETPIPE_SZ)
    // A host that sends many requests before it reads their answers (or
    // many answers come before it reads) waits less on wider pipes; where
    // they are no pipes, or the system's limit is lower, nothing changes.
    for (int fd : {fd_, answers_fd_}) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    std::signal(SIGPIPE, SIG_IGN);
    sigpipe_ignored = true;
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

// Keeps a private copy of descriptor 1 for the runner's own output and
// points descriptor 1 at standard error (or at nothing when standard error
// is closed): whatever the library prints, through stdio or raw writes,
// cannot mix with the response. Standard output is unbuffered, so text
// printed before a crash is not lost. Returns the copy, or -1 when
// descriptor 1 was not open.
int SetAsideStandardOutput() {
  int response_fd = HighCopy(STDOUT_FILENO, 0);
  // Closed, descriptor 1 is the lowest free number from 1 up. (This costs
  // less than binding dup2, which the run would use for nothing else.)
  close(STDOUT_FILENO);
  if (fcntl(STDERR_FILENO, F_DUPFD, STDOUT_FILENO) != STDOUT_FILENO) {
    PointAtNothing({STDOUT_FILENO});
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return response_fd;
}

// The driver's channels, for the exit watch.
Channels* channels = nullptr;

// Set when the driver has returned: the process then ends as it said.
bool run_finished = false;

// The process the program started as. Called code may fork, and a child
// that calls `exit` runs the exit handlers it inherited: those act only in
// this process, so a child ends with its own status and writes nothing.
pid_t started_as = 0;

// The length of an argument, counted by a loop: binding strlen would cost
// every run more than the counting. (GCC would make the loop a call of
// strlen again.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
size_t
Length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// The id of this process. On Linux it is asked of the kernel directly:
// binding getpid would cost every run more than the call itself.
pid_t ProcessId() {
#if defined(__linux__) && defined(__x86_64__)
  long id;
  asm volatile("syscall"
               : "=a"(id)
               : "0"(static_cast<long>(SYS_getpid))
               : "rcx", "r11", "memory");
  return static_cast<pid_t>(id);
#elif defined(__linux__) && defined(__aarch64__)
  register long number asm("x8") = SYS_getpid;
  register long id asm("x0");
  asm volatile("svc 0" : "=r"(id) : "r"(number) : "memory");
  return static_cast<pid_t>(id);
#else
  return getpid();
#endif
}

// Set in a child by the fork handler that a session installs; until then
// (a one-shot run, which writes once) the process's id tells.
std::atomic<bool> forked{false};
bool watching_forks = false;

bool InForkedChild() {
  return watching_forks ? forked.load(std::memory_order_relaxed)
                        : ProcessId() != started_as;
}

void EndIfForkedChild() {
  if (InForkedChild()) [[unlikely]]
    _exit(1);
}

void WatchForForks() {
  // Asked for by name: bound at start-up, it would cost every run a symbol
  // lookup that only sessions need.
  using AtFork = int (*)(void (*)(), void (*)(), void (*)());
  auto at_fork =
      reinterpret_cast<AtFork>(dlsym(RTLD_DEFAULT, "pthread_atfork"));
  if (at_fork != nullptr &&
      at_fork(nullptr, nullptr, [] { forked.store(true); }) == 0) {
    watching_forks = true;
  }
}

// An ending before the driver returns goes through `exit` called by the
// library's code (its initialisation, the function, what they trigger):
// that is not an outcome of the run, so it becomes an error document, on
// the channel where the answer being made was to go, and status 1.
void EndedByCalledCode(const std::string& status_text) {
  std::string message = "the called code ended the process";
  message.append(status_text).append(" before the response was written");
  Output* where = channels->owed != nullptr ? channels->owed : &channels->err;
  std::string document = ErrorDocument(message);
  // A session's answer carries its request's tag.
  if (where == channels->owed && channels->owed_tagged) {
    InsertTag(channels->owed_tag, &document);
  }
  where->Write(document);
  _exit(1);
}

void WatchForEarlyExit() {
#if defined(__GLIBC__)
  // glibc tells the handler the status that `exit` was given.
  on_exit(
      [](int status, void*) {
        if (!run_finished && ProcessId() == started_as) {
          EndedByCalledCode(" with status " + std::to_string(status));
        }
      },
      nullptr);
#else
  std::atexit([] {
    if (!run_finished && ProcessId() == started_as) EndedByCalledCode("");
  });
#endif
}

// Whether this is the thread that `main` runs on; asked only where the
// process ends abnormally.
bool OnMainThread() {
#if defined(__linux__)
  return static_cast<pid_t>(syscall(SYS_gettid)) == started_as;
#elif defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  return true;
#endif
}

// Who ends the process, settled once: the driver returning its status, or
// a thread that abandons the run. A callback called on a thread of the
// library's own may abandon as the driver returns; whichever comes second
// waits for the first to end the process, so that the status and what
// standard error holds always agree.
enum class Ending { kNotYet, kDriverReturned, kAbandoned };
std::atomic<Ending> ending{Ending::kNotYet};

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// Where the driver can neither answer nor return (a session's callback
// whose host went away): the error document, and status 1 at once; exit
// handlers would only run more of the called code.
[[noreturn]] void Abandon(std::string_view message) {
  // A forked child's callback has no host to tell.
  EndIfForkedChild();
  Ending before = Ending::kNotYet;
  if (!ending.compare_exchange_strong(before, Ending::kAbandoned) &&
      // An exit handler that calls a callback after the driver returned
      // runs on the thread that returned, which waits for nobody.
      !(before == Ending::kDriverReturned && OnMainThread())) {
    WaitForTheEnd();
  }
  // Also at exit, when the driver's channels are gone.
  DescriptorOutput(STDERR_FILENO, true).Write(ErrorDocument(message));
  _exit(1);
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
  int response_fd = SetAsideStandardOutput();
  DescriptorOutput out(response_fd, false);
  out.RememberIdentity();
  DescriptorOutput err(STDERR_FILENO, true);
  RequestInput in(response_fd);
  Channels process_channels{out, err, in};
  process_channels.abandon = Abandon;
  ProgramControl control(&process_channels, response_fd, STDERR_FILENO);
  control.WhenShared(
      [&](Input* from, Output* to) {
        in.Divert(from);
        out.Divert(to);
      },
      [&in] { return in.HostThere(); });
  process_channels.process = &control;
  channels = &process_channels;
  started_as = ProcessId();
  WatchForEarlyExit();
  // The arguments as views: on the stack when they are few, as they are
  // for a call (this spares an allocation at start-up).
  std::string_view few[16];
  std::vector<std::string_view> many;
  std::span<std::string_view> args(few, argc > 0 ? argc - 1 : 0);
  if (args.size() > std::size(few)) {
    many.resize(args.size());
    args = many;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    args[i] = std::string_view(argv[i + 1], Length(argv[i + 1]));
  }
  int status = RunMain(args, process_channels);
  if (ending.exchange(Ending::kDriverReturned) == Ending::kAbandoned) {
    WaitForTheEnd();
  }
  run_finished = true;
  // Code that runs at exit finds no way to the host's standard output.
  out.Close();
  in.Close();
  if (status == 1) DiscardLaterOutput();
  return status;
}
