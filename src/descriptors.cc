#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace descriptors_detail {

// Waits until `fd` is ready for `events`; false when it cannot be waited
// for.
bool Wait(int fd, short events) {
  struct pollfd ready = {fd, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool sigpipe_ignored = false;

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

}  // namespace descriptors_detail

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

// Keeps a private copy of descriptor 1 for the runner's own output and
// points descriptor 1 at standard error (or at nothing when standard error
// is closed): whatever the library prints, through stdio or raw writes,
// cannot mix with the response. Standard output is unbuffered, so text
// printed before a crash is not lost. Returns the copy, or -1 when
// descriptor 1 was not open.
int SetAsideStandardOutput() {
  int response_fd = descriptors_detail::HighCopy(STDOUT_FILENO, 0);
  // Closed, descriptor 1 is the lowest free number from 1 up. (This costs
  // less than binding dup2, which the run would use for nothing else.)
  close(STDOUT_FILENO);
  if (fcntl(STDERR_FILENO, F_DUPFD, STDOUT_FILENO) != STDOUT_FILENO) {
    PointAtNothing({STDOUT_FILENO});
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return response_fd;
}
