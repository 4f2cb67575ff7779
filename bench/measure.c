/* Runs two commands in turn, RUNS times each, with output to /dev/null, and
   prints for each: median wall time in microseconds and peak resident
   memory in KiB.
   usage: measure RUNS COMMAND-A... -- COMMAND-B... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Runs argv once; returns wall microseconds, stores peak RSS in KiB. */
static double run_once(char** argv, long* max_rss) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(1);
  }
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s failed\n", argv[0]);
    exit(1);
  }
  /* KiB on Linux, bytes on macOS. */
#if defined(__APPLE__)
  long rss_kib = usage.ru_maxrss / 1024;
#else
  long rss_kib = usage.ru_maxrss;
#endif
  if (rss_kib > *max_rss) *max_rss = rss_kib;
  return (end.tv_sec - start.tv_sec) * 1e6 +
         (end.tv_nsec - start.tv_nsec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: measure RUNS COMMAND-A... -- COMMAND-B...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  char** a = argv + 2;
  char** b = NULL;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (b == NULL || runs < 1) return 2;
  double* times_a = calloc(runs, sizeof(double));
  double* times_b = calloc(runs, sizeof(double));
  long rss_a = 0, rss_b = 0;
  for (int i = 0; i < runs; ++i) {
    times_a[i] = run_once(a, &rss_a);
    times_b[i] = run_once(b, &rss_b);
  }
  qsort(times_a, runs, sizeof(double), compare);
  qsort(times_b, runs, sizeof(double), compare);
  printf("%.1f %ld %.1f %ld\n", times_a[runs / 2], rss_a, times_b[runs / 2],
         rss_b);
  return 0;
}
