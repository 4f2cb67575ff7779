/* A C host of a session through shared memory (doc/shared-memory.md),
   beside the same session on the pipes, in one run: round trips with one
   request in flight (median and 99th percentile), calls by handle sent
   ahead of their answers, and a call in bulk of rows in session memory.
   usage: shared LIBCALL LIBC ROUND_TRIPS PIPELINED ROWS
   prints: pipe_rt_median shm_rt_median pipe_rt_p99 shm_rt_p99
           pipelined_pipe pipelined_shm bulk_rows_per_second */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Starts LIBCALL as a child session and times calls of abs through it, once over a pair of pipes
   and once over two rings in a shared memory file. Each measure opens a session of its own,
   declares abs, sends request lines, reads answer lines and then ends the session. A session whose
   base is NULL uses the pipes; otherwise this process is the producer of the requests ring and the
   consumer of the answers ring. A ring's head is stored by its producer and its tail by its
   consumer, and each side sleeps on a futex bell that the other rings. */
extern char** environ;

#if defined(__x86_64__) || defined(__i386__)
#define PAUSE() __builtin_ia32_pause()
#elif defined(__aarch64__)
#define PAUSE() __asm__ volatile("yield")
#else
#define PAUSE() ((void)0)
#endif

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void fail(const char* what) {
  perror(what);
  exit(1);
}

/* A ring's control block and data, as the doc lays them out. */
struct ring {
  uint64_t* head;
  uint64_t* tail;
  uint32_t* data_bell;
  uint32_t* consumer_asleep;
  uint32_t* room_bell;
  uint32_t* producer_asleep;
  char* data;
  uint64_t capacity;
};

/* Head, tail and the two bell pairs sit 64 bytes apart, so on processors with 64-byte cache lines
   the two sides do not keep taking one line from each other. The offset must suit 8-byte access. */
static struct ring ring_at(char* base, uint64_t offset, uint64_t capacity) {
  char* c = base + offset;
  struct ring r = {(uint64_t*)c,        (uint64_t*)(c + 64),
                   (uint32_t*)(c + 128), (uint32_t*)(c + 132),
                   (uint32_t*)(c + 192), (uint32_t*)(c + 196),
                   c + 256,              capacity};
  return r;
}

/* Called after the caller has stored a new head or tail. The fence puts that store before the load
   of the asleep flag; without it, a waiter could miss the new position while this side misses the
   flag. With nobody asleep, no system call is made. */
static void wake(uint32_t* bell, uint32_t* asleep) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (__atomic_load_n(asleep, __ATOMIC_RELAXED)) {
    __atomic_fetch_add(bell, 1, __ATOMIC_RELAXED);
    syscall(SYS_futex, bell, FUTEX_WAKE, 1 << 30, NULL, NULL, 0);
  }
}

/* Spins a while for `ready`, then sleeps on `bell`. */
static void wait_for(int (*ready)(struct ring*), struct ring* r,
                     uint32_t* bell, uint32_t* asleep) {
  for (int spin = 0; spin < 20000; ++spin) {
    if (ready(r)) return;
    PAUSE();
  }
  for (;;) {
    /* The bell is read before the flag is set and the ring checked again. If the other side rings
       in between, the bell no longer equals rung and FUTEX_WAIT returns at once. */
    uint32_t rung = __atomic_load_n(bell, __ATOMIC_RELAXED);
    __atomic_store_n(asleep, 1, __ATOMIC_RELAXED);
    /* Pairs with the fence in wake: either this side sees the new position, or the other side sees
       the flag. */
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (ready(r)) break;
    /* The 50 ms limit bounds the sleep, so the ring is looked at again even if no wake comes. */
    struct timespec t = {0, 50 * 1000 * 1000};
    syscall(SYS_futex, bell, FUTEX_WAIT, rung, &t, NULL, 0);
    __atomic_store_n(asleep, 0, __ATOMIC_RELAXED);
    if (ready(r)) return;
  }
  __atomic_store_n(asleep, 0, __ATOMIC_RELAXED);
}

/* Head and tail count all bytes ever written and read and are not wrapped. With capacity 1048576,
   head 1048576 and tail 0 the ring is full, since 0 + 1048576 is not above head. */
static int has_room(struct ring* r) {
  return __atomic_load_n(r->tail, __ATOMIC_ACQUIRE) + r->capacity >
         *r->head;
}
static int has_data(struct ring* r) {
  return __atomic_load_n(r->head, __ATOMIC_ACQUIRE) != *r->tail;
}

/* Copies as much as fits and repeats, so a line longer than the free room goes out in pieces. */
static void ring_write(struct ring* r, const char* bytes, size_t size) {
  while (size > 0) {
    if (!has_room(r)) wait_for(has_room, r, r->room_bell, r->producer_asleep);
    uint64_t head = *r->head;
    uint64_t room = r->capacity - (head - *r->tail);
    size_t put = size < room ? size : room;
    for (size_t i = 0; i < put; ++i) {
      /* The mask stands in for a remainder and needs a capacity that is a power of two: byte
         1048576 lands at index 0. */
      r->data[(head + i) & (r->capacity - 1)] = bytes[i];
    }
    /* The release store publishes the bytes copied above; a consumer that loads this head with
       acquire sees them. */
    __atomic_store_n(r->head, head + put, __ATOMIC_RELEASE);
    wake(r->data_bell, r->consumer_asleep);
    bytes += put;
    size -= put;
  }
}

/* Reads one line (up to its LF) into `line`; its length. */
static size_t ring_read_line(struct ring* r, char* line, size_t room) {
  size_t n = 0;
  for (;;) {
    if (!has_data(r)) wait_for(has_data, r, r->data_bell, r->consumer_asleep);
    uint64_t tail = *r->tail, head = __atomic_load_n(r->head, __ATOMIC_ACQUIRE);
    while (tail != head) {
      char c = r->data[tail++ & (r->capacity - 1)];
      /* Bytes past room are dropped but still counted, so the returned length can exceed room. No
         NUL is added. */
      if (n < room) line[n] = c;
      ++n;
      if (c == '\n') {
        __atomic_store_n(r->tail, tail, __ATOMIC_RELEASE);
        wake(r->room_bell, r->producer_asleep);
        return n;
      }
    }
    /* The ring is drained with no LF yet. Giving the room back here lets a producer finish a line
       longer than the ring. */
    __atomic_store_n(r->tail, tail, __ATOMIC_RELEASE);
    wake(r->room_bell, r->producer_asleep);
  }
}

/* A session: through the rings when `shared`, else through the pipes. */
struct session {
  pid_t pid;
  int to, from;  /* The pipes. */
  char* base;
  struct ring requests, answers;
  uint64_t memory, memory_size;
  /* Pipe bytes read but not yet handed out; one read may bring several answers. */
  char pending[1 << 16];
  size_t pending_at, pending_end;
};

enum { kCapacity = 1 << 20, kMemory = 256 << 20 };

static void start(struct session* s, const char* libcall, int shared) {
  memset(s, 0, sizeof *s);
  int to[2], from[2];
  if (pipe(to) || pipe(from)) fail("pipe");
  char channel[32] = "pipe";
  int fd = -1;
  if (shared) {
    /* Without MFD_CLOEXEC the child inherits this descriptor under the same number, which the
       channel argument names. */
    fd = memfd_create("bench", 0);
    size_t size = 4096 + 2 * (256 + kCapacity) + kMemory;
    size = (size + 4095) / 4096 * 4096;
    if (fd < 0 || ftruncate(fd, size) != 0) fail("memfd");
    s->base = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    uint64_t* h = (uint64_t*)s->base;
    memcpy(s->base, "libcall1", 8);
    ((uint32_t*)s->base)[2] = 1;
    ((uint32_t*)s->base)[3] = 4096;
    h[2] = size;
    h[3] = 4096;
    h[4] = kCapacity;
    h[5] = 4096 + 256 + kCapacity;
    h[6] = kCapacity;
    /* Rounds the end of the second ring, 2101760, up to 2105344, a multiple of 4096. That leaves
       exactly kMemory bytes after it. */
    s->memory = (h[5] + 256 + kCapacity + 4095) / 4096 * 4096;
    s->memory_size = size - s->memory;
    h[7] = s->memory;
    h[8] = s->memory_size;
    s->requests = ring_at(s->base, h[3], kCapacity);
    s->answers = ring_at(s->base, h[5], kCapacity);
    snprintf(channel, sizeof channel, "shm:%d", fd);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  /* If the child kept this write end, it would not see end of input when finish closes ours. */
  posix_spawn_file_actions_addclose(&actions, to[1]);
  posix_spawn_file_actions_addclose(&actions, from[0]);
  char* argv[] = {(char*)libcall, "--session", "--channel", channel, NULL};
  if (posix_spawn(&s->pid, libcall, &actions, NULL, argv, environ) != 0) {
    fail("spawn");
  }
  close(to[0]);
  close(from[1]);
  /* The mapping stays valid after its descriptor is closed. */
  if (fd >= 0) close(fd);
  s->to = to[1];
  s->from = from[0];
}

static void send_line(struct session* s, const char* line, size_t size) {
  if (s->base != NULL) {
    ring_write(&s->requests, line, size);
  } else if (write(s->to, line, size) != (ssize_t)size) {
    fail("write");
  }
}

static size_t read_line(struct session* s, char* line, size_t room) {
  if (s->base != NULL) return ring_read_line(&s->answers, line, room);
  size_t n = 0;
  for (;;) {
    while (s->pending_at < s->pending_end) {
      char c = s->pending[s->pending_at++];
      if (n < room) line[n] = c;
      ++n;
      if (c == '\n') return n;
    }
    ssize_t got = read(s->from, s->pending, sizeof s->pending);
    if (got <= 0) fail("read");
    s->pending_at = 0;
    s->pending_end = (size_t)got;
  }
}

static void finish(struct session* s) {
  if (s->base != NULL) {
    /* Stored before the bell is rung, so a sleeper wakes to find it. The bell is rung without
       looking at the asleep flag. */
    __atomic_store_n((uint32_t*)(s->base + 80), 2, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(s->requests.data_bell, 1, __ATOMIC_RELAXED);
    syscall(SYS_futex, s->requests.data_bell, FUTEX_WAKE, 1 << 30, NULL,
            NULL, 0);
  }
  close(s->to);
  int status;
  waitpid(s->pid, &status, 0);
  close(s->from);
}

static int compare_doubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static const char kCall[] = "{\"call\": 1, \"args\": [-5]}\n";

/* The answer is not examined but must be read, or the first call would take it for its own. */
static void declare(struct session* s, const char* libc) {
  char line[512];
  int n = snprintf(line, sizeof line,
                   "{\"declare\": {\"lib_path\": \"%s\", \"c\": \"int "
                   "abs(int j);\"}}\n",
                   libc);
  send_line(s, line, (size_t)n);
  read_line(s, line, sizeof line);
}

/* Round trips of one call in flight: median and 99th percentile, us. */
static void round_trips(const char* libcall, const char* libc, int shared,
                        int calls, double* median, double* p99) {
  struct session s;
  start(&s, libcall, shared);
  declare(&s, libc);
  double* times = malloc(sizeof(double) * calls);
  char line[256];
  for (int i = 0; i < calls; ++i) {
    double t = now();
    send_line(&s, kCall, sizeof kCall - 1);
    read_line(&s, line, sizeof line);
    times[i] = (now() - t) * 1e6;
  }
  /* Sorted ascending, 1000 calls give times[500] and times[990]. */
  qsort(times, calls, sizeof(double), compare_doubles);
  *median = times[calls / 2];
  *p99 = times[calls * 99 / 100];
  free(times);
  finish(&s);
}

/* Calls sent ahead of their answers, 4,096 at most in flight. */
static double pipelined(const char* libcall, const char* libc, int shared,
                        int calls) {
  struct session s;
  start(&s, libcall, shared);
  declare(&s, libc);
  char line[256];
  double t = now();
  int sent = 0, read = 0;
  while (read < calls) {
    /* One thread both writes and reads, so the limit keeps unread answers from piling up while it
       is still sending. Once 4,096 are out, each answer read lets one more call go. */
    while (sent < calls && sent - read < 4096) {
      send_line(&s, kCall, sizeof kCall - 1);
      ++sent;
    }
    read_line(&s, line, sizeof line);
    ++read;
  }
  double rate = calls / (now() - t);
  finish(&s);
  return rate;
}

/* One call in bulk of abs over `rows` ints in session memory. */
static double bulk(const char* libcall, const char* libc, long rows) {
  struct session s;
  start(&s, libcall, 1);
  declare(&s, libc);
  char line[512];
  int n = snprintf(line, sizeof line,
                   "{\"alloc\": {\"data_type\": \"int\", \"count\": %ld}}\n",
                   rows);
  uint64_t address[2];
  for (int k = 0; k < 2; ++k) {
    send_line(&s, line, (size_t)n);
    /* The answer goes into the second half of the buffer, so the request in the first half can be
       sent again for the results array. */
    read_line(&s, line + 256, 200);
    address[k] = strtoull(strstr(line + 256, "\"result\": ") + 10, NULL, 10);
  }
  /* The answers give addresses as the child sees them. Subtracting its base, read here, gives an
     offset that holds in this mapping too. */
  uint64_t there = *(uint64_t*)(s.base + 72);
  int* args = (int*)(s.base + (address[0] - there));
  for (long i = 0; i < rows; ++i) args[i] = (int)-i;
  n = snprintf(line, sizeof line,
               "{\"call\": 1, \"rows\": %ld, \"args\": %llu, \"results\": "
               "%llu}\n",
               rows, (unsigned long long)address[0],
               (unsigned long long)address[1]);
  /* Only the call is timed, not the allocations or the filling of the arguments. */
  double t = now();
  send_line(&s, line, (size_t)n);
  read_line(&s, line, sizeof line);
  double rate = rows / (now() - t);
  int* results = (int*)(s.base + (address[1] - there));
  /* Row i holds -i, so with 1000 rows the last result must be 999. */
  if (results[rows - 1] != (int)(rows - 1)) fail("bulk results");
  finish(&s);
  return rate;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: shared LIBCALL LIBC ROUND_TRIPS PIPELINED ROWS\n");
    return 2;
  }
  const char *libcall = argv[1], *libc = argv[2];
  int trips = atoi(argv[3]), calls = atoi(argv[4]);
  long rows = atol(argv[5]);
  double pm, pp, sm, sp;
  round_trips(libcall, libc, 0, trips, &pm, &pp);
  round_trips(libcall, libc, 1, trips, &sm, &sp);
  double pipe_rate = pipelined(libcall, libc, 0, calls);
  double shm_rate = pipelined(libcall, libc, 1, calls);
  double bulk_rate = bulk(libcall, libc, rows);
  printf("%.2f %.2f %.2f %.2f %.0f %.0f %.0f\n", pm, sm, pp, sp, pipe_rate,
         shm_rate, bulk_rate);
  return 0;
}
