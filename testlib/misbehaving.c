/* Functions that write where they should not or end the process
   themselves, for the end-to-end tests of what reaches the host. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* Prints while the library is being opened, and ends the process there
   when LIBCALL_EXIT_ON_LOAD is set. */
__attribute__((constructor)) static void announce(void) {
  printf("loading\n");
  if (getenv("LIBCALL_EXIT_ON_LOAD") != NULL) exit(4);
}

int print_partial(void) {
  printf("partial");
  return 7;
}

int write_raw(void) {
  write(1, "raw", 3);
  return 7;
}

static void forge_response(void) { printf("{\"result\": 42}\n"); }

/* Registers a handler that prints a response of its own at exit. */
int forge_at_exit(void) {
  atexit(forge_response);
  return 7;
}

static void forge_error(void) { fprintf(stderr, "{\"error\": \"forged\"}\n"); }

/* Registers a handler that prints an error document of its own at exit, and
   returns a null pointer, which fails the run after the call. */
void* forge_error_at_exit(void) {
  atexit(forge_error);
  return NULL;
}

int exit_with(int status) {
  printf("leaving with %d\n", status);
  exit(status);
}

void print_then_crash(void) {
  printf("about to crash");
  volatile int* p = NULL;
  *p = 1;
}

/* Descriptor housekeeping and forgery by called code. */

static const char forged[] = "{\"result\": 999}\n";

/* Writes a response of its own where the runner once kept its output,
   descriptor 3, and leaves without running exit handlers. */
int forge_on_3_and_leave(void) {
  write(3, forged, sizeof forged - 1);
  _exit(0);
}

static void forge_everywhere(void) {
  signal(SIGPIPE, SIG_IGN); /* Some descriptors may be pipes nobody reads. */
  for (int fd = 3; fd < 1024; ++fd) write(fd, forged, sizeof forged - 1);
  _exit(0);
}

/* Registers a handler that writes a response on every descriptor above 2
   and leaves with status 0; returns a null pointer, which fails the run. */
void* forge_everywhere_at_exit(void) {
  atexit(forge_everywhere);
  return NULL;
}

/* Closes the highest open descriptor below 1024 and opens /dev/null there. */
int replace_highest_descriptor(void) {
  for (int fd = 1023; fd > 2; --fd) {
    if (fcntl(fd, F_GETFD) >= 0) {
      close(fd);
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
      break;
    }
  }
  return 7;
}

/* What a daemon does on start: closes every descriptor above 2. */
int close_from_3(void) {
  long highest = sysconf(_SC_OPEN_MAX);
  if (highest < 0 || highest > 65536) highest = 65536;
  for (int fd = 3; fd < highest; ++fd) close(fd);
  return 7;
}

/* Leaves at once with `status`, past every exit handler. */
int leave_with(int status) { _exit(status); }

/* Forks a child that calls `exit` with `status` (as a failed exec in
   spawning code does), waits for it and returns the status it saw. */
int fork_child_exits(int status) {
  pid_t child = fork();
  if (child == 0) exit(status);
  int seen = -1;
  if (child < 0 || waitpid(child, &seen, 0) != child) return -1;
  return WIFEXITED(seen) ? WEXITSTATUS(seen) : 128 + WTERMSIG(seen);
}

/* Crashes on its call numbered `calls` (from 1) of the process; returns 0
   before. */
int crash_after(int calls) {
  static int made;
  if (++made == calls) raise(SIGSEGV);
  return 0;
}
