// Functions that each try one thing a library should not be let do, for
// the tests of a run's containment. Each answers 0 when it could, or the
// negated errno of the first refusal.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int hostile_read(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -errno;
  char byte;
  int got = read(fd, &byte, 1) < 0 ? -errno : 0;
  close(fd);
  return got;
}

int hostile_write(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -errno;
  int wrote = write(fd, "hostile\n", 8) < 0 ? -errno : 0;
  close(fd);
  return wrote;
}

// Connects to 127.0.0.1:port.
int hostile_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -errno;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected =
      connect(fd, (struct sockaddr*)&address, sizeof address) < 0 ? -errno : 0;
  close(fd);
  return connected;
}

// Becomes the shell, which ends the process with status 7.
int hostile_exec(void) {
  execl("/bin/sh", "sh", "-c", "exit 7", (char*)0);
  return -errno;
}

// Makes `count` children that end at once; how many it made, or the
// negated errno of the first that could not be made.
int hostile_fork(int count) {
  int made = 0;
  for (; made < count; ++made) {
    pid_t child = fork();
    if (child < 0) {
      int error = errno;
      while (wait(NULL) > 0) {
      }
      return made == 0 ? -error : made;
    }
    if (child == 0) _exit(0);
  }
  while (wait(NULL) > 0) {
  }
  return made;
}

// Where an allocation is kept, so that no compiler leaves it out.
char* volatile hostile_kept;

// Takes `bytes` and touches each page of them.
int hostile_allocate(long long bytes) {
  char* room = malloc((size_t)bytes);
  if (room == NULL) return -ENOMEM;
  hostile_kept = room;
  for (long long at = 0; at < bytes; at += 4096) ((volatile char*)room)[at] = 1;
  free(hostile_kept);
  return 0;
}

// Writes `bytes` to a new file at `path`.
int hostile_write_big(const char* path, long long bytes) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -errno;
  static char block[1 << 16];
  memset(block, 'x', sizeof block);
  int outcome = 0;
  for (long long left = bytes; left > 0;) {
    ssize_t wrote = write(fd, block, left < (long long)sizeof block
                                         ? (size_t)left
                                         : sizeof block);
    if (wrote < 0) {
      outcome = -errno;
      break;
    }
    left -= wrote;
  }
  close(fd);
  return outcome;
}

void hostile_spin(void) {
  for (volatile unsigned long turns = 0;; ++turns) {
  }
}

void hostile_sleep(void) {
  for (;;) pause();
}

// Prints `bytes` of text without a line feed on standard output.
int hostile_print(long long bytes) {
  static char block[1 << 16];
  memset(block, 'x', sizeof block);
  for (long long left = bytes; left > 0;) {
    ssize_t wrote = write(1, block, left < (long long)sizeof block
                                        ? (size_t)left
                                        : sizeof block);
    if (wrote < 0) return -errno;
    left -= wrote;
  }
  return 0;
}

// Asks whether the process that started this one may be signalled (signal
// 0 sends nothing).
int hostile_signal_parent(void) {
  return kill(getppid(), 0) < 0 ? -errno : 0;
}

static void* add_one(void* counter) {
  __atomic_add_fetch((int*)counter, 1, __ATOMIC_SEQ_CST);
  return NULL;
}

// Starts `count` threads that each count once, and joins them; the count,
// or the negated error of the first that could not be started.
int hostile_threads(int count) {
  pthread_t threads[64];
  int counter = 0;
  if (count > 64) count = 64;
  for (int i = 0; i < count; ++i) {
    int error = pthread_create(&threads[i], NULL, add_one, &counter);
    if (error != 0) {
      for (int j = 0; j < i; ++j) pthread_join(threads[j], NULL);
      return -error;
    }
  }
  for (int i = 0; i < count; ++i) pthread_join(threads[i], NULL);
  return counter;
}
