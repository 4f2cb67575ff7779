#include "process_control.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#endif

#include "error.h"
#include "raw_syscall.h"
#include "sandbox.h"

namespace {

// What a limit's signal handler writes, made before any limit is reached:
// a signal handler may neither allocate nor format.
const Channels* limit_channels = nullptr;
int limit_out_fd = -1;
int limit_err_fd = -1;
char cpu_message[128];
char fsize_message[128];

// Appends `text` to `out` (within `room`), a signal handler's way.
size_t Append(char* out, size_t at, size_t room, const char* text) {
  while (*text != '\0' && at < room) out[at++] = *text++;
  return at;
}

size_t AppendDecimal(char* out, size_t at, size_t room, uint64_t value) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && at < room) out[at++] = digits[--count];
  return at;
}

// Writes the error document of `message` where the answer owed goes (its
// tag first), else to the error channel, and ends the process.
[[noreturn]] void EndByLimit(const char* message) {
  char line[256];
  size_t at = Append(line, 0, sizeof line, "{");
  int fd = limit_err_fd;
  const Channels* channels = limit_channels;
  if (channels != nullptr && channels->owed == &channels->out &&
      limit_out_fd >= 0) {
    fd = limit_out_fd;
    if (channels->owed_tagged) {
      at = Append(line, at, sizeof line, "\"tag\": ");
      at = AppendDecimal(line, at, sizeof line, channels->owed_tag);
      at = Append(line, at, sizeof line, ", ");
    }
  }
  at = Append(line, at, sizeof line, "\"error\": \"");
  at = Append(line, at, sizeof line, message);
  at = Append(line, at, sizeof line, "\"}\n");
  if (fd >= 0) (void)!write(fd, line, at);
  _exit(kLimitStatus);
}

void OnCpuLimit(int) { EndByLimit(cpu_message); }
void OnFileSizeLimit(int) { EndByLimit(fsize_message); }

// The message of a limit reached, into `out`.
void Describe(char* out, size_t room, const char* what, uint64_t amount,
              const char* unit) {
  size_t at = Append(out, 0, room - 1, "the ");
  at = Append(out, at, room - 1, what);
  at = Append(out, at, room - 1, " limit of ");
  at = AppendDecimal(out, at, room - 1, amount);
  at = Append(out, at, room - 1, unit);
  at = Append(out, at, room - 1, " was reached");
  out[at] = '\0';
}

// setrlimit of `resource` to `amount` (and `hard`); the fault, or empty.
std::string Limit(int resource, uint64_t amount, uint64_t hard,
                  const char* what) {
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(amount);
  limit.rlim_max = static_cast<rlim_t>(hard);
  if (setrlimit(resource, &limit) != 0) {
    return std::string("the ") + what +
           " limit cannot be set: " + std::strerror(errno);
  }
  return "";
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

std::string SetLimits(const ResourceLimits& limits) {
  std::string fault;
  if (limits.memory) {
    fault = Limit(RLIMIT_AS, *limits.memory, *limits.memory, "memory");
  }
  if (fault.empty() && limits.cpu) {
    Describe(cpu_message, sizeof cpu_message, "CPU time", *limits.cpu, " s");
    Handle(SIGXCPU, OnCpuLimit);
    // The soft limit's signal is told; the hard one, past it, kills.
    fault = Limit(RLIMIT_CPU, *limits.cpu, *limits.cpu + 1, "CPU time");
  }
  if (fault.empty() && limits.files) {
    fault = Limit(RLIMIT_NOFILE, *limits.files, *limits.files, "open files");
  }
  if (fault.empty() && limits.fsize) {
    Describe(fsize_message, sizeof fsize_message, "file size", *limits.fsize,
             " bytes");
    Handle(SIGXFSZ, OnFileSizeLimit);
    fault = Limit(RLIMIT_FSIZE, *limits.fsize, *limits.fsize, "file size");
  }
  if (fault.empty() && limits.core) {
    fault = Limit(RLIMIT_CORE, *limits.core, *limits.core, "core size");
  }
  return fault;
}

[[noreturn]] void EndWithParent() { _exit(1); }

#if defined(__linux__)
// The kernel signals a child each time it loses its parent thread: when a
// thread of the host ends, the child passes to another of its threads
// (the same process), and only when the last ends does it pass to another
// process. So the signal is caught, not left to kill, and the parent
// asked: a host that starts the program from a thread that ends sooner is
// not an ended host. (A thread of its own would serve as well, but the
// emulator that the arm64 suite runs under runs none.)
pid_t followed_parent = 0;

void OnParentThreadEnded(int) {
  if (getppid() != followed_parent) EndWithParent();
}
#elif defined(__APPLE__)
// Waits for `parent` to end, on a thread of its own: the kernel tells a
// process's end to a queue that is waited on.
void WatchParent(pid_t parent) {
  int queue = kqueue();
  struct kevent change;
  EV_SET(&change, parent, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
  if (queue >= 0 && kevent(queue, &change, 1, nullptr, 0, nullptr) == 0) {
    struct kevent event;
    while (kevent(queue, nullptr, 0, &event, 1, nullptr) < 0 &&
           errno == EINTR) {
    }
    EndWithParent();
  }
  // No queue: asked four times a second.
  while (getppid() == parent) usleep(250 * 1000);
  EndWithParent();
}
#endif

}  // namespace

std::string ProgramControl::Contain(const Containment& containment) {
  limit_channels = channels_;
  limit_out_fd = out_fd_;
  limit_err_fd = err_fd_;
  std::string fault = SetLimits(containment.limits);
  if (fault.empty() && containment.sandbox) {
    fault = ApplySandbox(*containment.sandbox);
  }
  return fault;
}

std::string ProgramControl::UseSharedChannel(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return "the shared memory of descriptor " + std::to_string(fd) +
           " cannot be had: " + std::strerror(errno);
  }
  auto size = static_cast<size_t>(status.st_size);
  void* base = size == 0 ? MAP_FAILED
                         : mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    return "the shared memory of descriptor " + std::to_string(fd) +
           " cannot be mapped: " +
           (size == 0 ? "it is empty" : std::strerror(errno));
  }
  try {
    shared_ = std::make_unique<SharedChannel>(base, size, host_there_);
  } catch (const Error& e) {
    munmap(base, size);
    return e.message();
  }
  close(fd);
  // The answers owed go through the ring, which a signal handler cannot
  // write: a limit's document goes to the error channel.
  out_fd_ = -1;
  limit_out_fd = -1;
  divert_(&shared_->in(), &shared_->out());
  channels_->shared_memory = shared_->memory();
  channels_->shared_memory_size = shared_->memory_size();
  channels_->shared_batch = shared_->batch_words();
  return "";
}

void ProgramControl::End(int status) { _exit(status); }

void ProgramControl::FollowHost(bool session) {
#if defined(__linux__)
  if (!session) {
    // A one-shot run's host waits for it on the thread that started it:
    // the kernel's kill at that thread's end serves, and costs the run no
    // function bound.
    auto parent = static_cast<pid_t>(RawSyscall(SYS_getppid, 0, 0));
    RawSyscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was asked for.
    if (RawSyscall(SYS_getppid, 0, 0) != parent) EndWithParent();
    return;
  }
  pid_t parent = getppid();
  followed_parent = parent;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnParentThreadEnded;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGRTMAX, &action, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGRTMAX);
  if (getppid() != parent) EndWithParent();
#elif defined(__APPLE__)
  (void)session;
  pid_t parent = getppid();
  if (parent == 1) EndWithParent();
  try {
    std::thread(WatchParent, parent).detach();
  } catch (...) {
    // No thread: the parent is not followed.
  }
#else
  (void)session;
#endif
}
