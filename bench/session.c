/* Calls per second of abs(-5) from the C library, made through libcall in
   four ways and through the protocol's floor:
     (a) one process per call;
     (b) a session with one request in flight: each answer is read before
         the next request is written;
     (c) a session fed a file of requests, its answers read through a pipe;
     (e) the floor program fed the same file the same way;
     (f) the floor program with one request in flight, as (b).
   Each figure is the median of five runs.
   usage: session LIBCALL FLOOR LIBC CALLS_A CALLS_B CALLS_C
   Prints one line: a b c e f (calls per second; f: the floor with one
   request in flight), then the median and 99th percentile of a round trip
   in microseconds for (b) and for (f). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void fail(const char* what) {
  perror(what);
  exit(1);
}

/* Starts argv with standard input from `in` and standard output to `out`
   (-1: /dev/null); returns the process. */
static pid_t start(char** argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    fail(argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

/* A pipe whose ends a started program does not inherit (it gets only what
   `start` puts on its descriptors 0 and 1). */
static void make_pipe(int fds[2]) {
  if (pipe(fds) != 0) fail("pipe");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

static void finish(pid_t pid) {
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "session: a program failed\n");
    exit(1);
  }
}

/* (a) */
static double one_process_per_call(const char* libcall, const char* libc,
                                   int calls) {
  char* argv[] = {(char*)libcall,
                  "--lib_path",
                  (char*)libc,
                  "--func_name",
                  "abs",
                  "--params",
                  "[{\"data_type\": \"int\", \"is_pointer\": false, "
                  "\"value\": -5}]",
                  "--return_type",
                  "{\"data_type\": \"int\", \"is_pointer\": false}",
                  NULL};
  double begin = now();
  for (int i = 0; i < calls; ++i) finish(start(argv, -1, -1));
  return calls / (now() - begin);
}

/* Round trips with one request in flight: (b), and the floor's (f). */
struct in_flight {
  double rate; /* requests a second */
  double p50;  /* microseconds a round trip, the median... */
  double p99;  /* ...and the 99th percentile */
};

static int compare_doubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Each request is written once the answer to the one before it has been
   read, as a host that waits for each answer works. */
static struct in_flight one_in_flight(char** argv, const char* request,
                                      int calls) {
  int to[2], from[2];
  make_pipe(to);
  make_pipe(from);
  pid_t pid = start(argv, to[0], from[1]);
  close(to[0]);
  close(from[1]);
  FILE* answers = fdopen(from[0], "r");
  char* line = NULL;
  size_t size = 0;
  size_t length = strlen(request);
  double* trips = malloc(sizeof(double) * (size_t)calls);
  if (trips == NULL) fail("malloc");
  double begin = now();
  for (int i = 0; i < calls; ++i) {
    double sent = now();
    if (write(to[1], request, length) != (ssize_t)length) fail("write");
    if (getline(&line, &size, answers) <= 0) fail("no answer");
    trips[i] = (now() - sent) * 1e6;
  }
  double seconds = now() - begin;
  close(to[1]);
  fclose(answers);
  free(line);
  finish(pid);
  qsort(trips, (size_t)calls, sizeof trips[0], compare_doubles);
  struct in_flight result = {calls / seconds, trips[calls / 2],
                             trips[calls - 1 - calls / 100]};
  free(trips);
  return result;
}

/* (c) and (e), (g) and (h): the program fed `file`, its answers read
   through a pipe; `calls` answer lines are expected. */
static double fed_a_file(char** argv, const char* file, int calls) {
  int in = open(file, O_RDONLY | O_CLOEXEC);
  int from[2];
  if (in < 0) fail(file);
  make_pipe(from);
  double begin = now();
  pid_t pid = start(argv, in, from[1]);
  close(in);
  close(from[1]);
  char buffer[1 << 16];
  long lines = 0;
  for (ssize_t n; (n = read(from[0], buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  }
  finish(pid);
  double seconds = now() - begin;
  close(from[0]);
  if (lines != calls) {
    fprintf(stderr, "session: %ld answers to %d requests\n", lines, calls);
    exit(1);
  }
  return calls / seconds;
}

static int compare_rates(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The median of five measures: one machine's figures vary from run to run
   far more than between these ways. */
static double median_of_5(double rates[5]) {
  qsort(rates, 5, sizeof rates[0], compare_rates);
  return rates[2];
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr,
            "usage: session LIBCALL FLOOR LIBC CALLS_A CALLS_B CALLS_C\n");
    return 2;
  }
  const char* libcall = argv[1];
  const char* floor = argv[2];
  const char* libc = argv[3];
  int calls_a = atoi(argv[4]), calls_b = atoi(argv[5]), calls_c = atoi(argv[6]);
  char request[512];
  snprintf(request, sizeof request,
           "{\"lib_path\": \"%s\", \"func_name\": \"abs\", \"params\": "
           "[{\"data_type\": \"int\", \"is_pointer\": false, \"value\": -5}], "
           "\"return_type\": {\"data_type\": \"int\", \"is_pointer\": "
           "false}}\n",
           libc);
  char file[] = "/tmp/libcall_session_XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) fail("mkstemp");
  FILE* requests = fdopen(fd, "w");
  for (int i = 0; i < calls_c; ++i) fputs(request, requests);
  fclose(requests);
  /* (g) and (h): abs declared once, then called by handle. */
  char declared[] = "/tmp/libcall_declared_XXXXXX";
  fd = mkstemp(declared);
  if (fd < 0) fail("mkstemp");
  requests = fdopen(fd, "w");
  fprintf(requests,
          "{\"declare\": {\"lib_path\": \"%s\", \"c\": \"int abs(int)\"}}\n",
          libc);
  for (int i = 0; i < calls_c; ++i) {
    fputs("{\"call\": 1, \"args\": [-5]}\n", requests);
  }
  fclose(requests);

  char* session_argv[] = {(char*)libcall, "--session", NULL};
  char* floor_argv[] = {(char*)floor, NULL};
  double rates_a[5], rates_c[5], rates_e[5], rates_g[5], rates_h[5];
  struct in_flight b[5], f[5];
  for (int i = 0; i < 5; ++i) {
    rates_a[i] = one_process_per_call(libcall, libc, calls_a);
    b[i] = one_in_flight(session_argv, request, calls_b);
    f[i] = one_in_flight(floor_argv, request, calls_b);
    rates_c[i] = fed_a_file(session_argv, file, calls_c);
    rates_e[i] = fed_a_file(floor_argv, file, calls_c);
    rates_g[i] = fed_a_file(session_argv, declared, calls_c + 1);
    rates_h[i] = fed_a_file(floor_argv, declared, calls_c + 1);
  }
  unlink(file);
  unlink(declared);
  /* The medians of five, each figure's own. */
  double rates_b[5], p50_b[5], p99_b[5], rates_f[5], p50_f[5], p99_f[5];
  for (int i = 0; i < 5; ++i) {
    rates_b[i] = b[i].rate, p50_b[i] = b[i].p50, p99_b[i] = b[i].p99;
    rates_f[i] = f[i].rate, p50_f[i] = f[i].p50, p99_f[i] = f[i].p99;
  }
  printf("%.0f %.0f %.0f %.0f %.0f %.1f %.1f %.1f %.1f %.0f %.0f\n",
         median_of_5(rates_a), median_of_5(rates_b), median_of_5(rates_c),
         median_of_5(rates_e), median_of_5(rates_f), median_of_5(p50_b),
         median_of_5(p99_b), median_of_5(p50_f), median_of_5(p99_f),
         median_of_5(rates_g), median_of_5(rates_h));
  return 0;
}
