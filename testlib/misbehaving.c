/* Functions that write where they should not or end the process
   themselves, for the end-to-end tests of what reaches the host. */
#include <stdio.h>
#include <stdlib.h>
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
