/* Functions for the end-to-end tests: each returns or records what it got. */
#include <alloca.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define IDENTITY(name, type) \
  type name(type v) { return v; }
IDENTITY(id_bool, bool)
IDENTITY(id_uchar, unsigned char)
IDENTITY(id_short, short)
IDENTITY(id_ushort, unsigned short)
IDENTITY(id_int, int)
IDENTITY(id_uint, unsigned int)
IDENTITY(id_long, long)
IDENTITY(id_ulong, unsigned long)
IDENTITY(id_llong, long long)
IDENTITY(id_ullong, unsigned long long)
IDENTITY(id_float, float)
IDENTITY(id_double, double)

/* Full-width values, for reading back as narrower types: only the low bits
   of the declared type may count. */
uint64_t wide_value(void) { return 0x8000000180008081ull; }
uint64_t wide_low_zero(void) { return 0xFFFFFFFFFFFFFF00ull; }

/* ABI checks: floats travel as floats and bools as C bools, mixed with
   other kinds so that a promoted or misplaced argument shows. */
double float_bool_mix(float a, bool b, float c, double d, bool e, int f) {
  return a * 1000.0 + (b ? 100.0 : 0.0) + c + d * 0.5 + (e ? 10.0 : 0.0) + f;
}
float float_half(float x) { return x / 2; }
int bool_to_int(bool b) { return b ? 7 : 3; }

/* Pointer results. */
static int the_int = -42;
static double the_double = 2.5;
static char the_char = 'A';
static unsigned long long the_ull = 18446744073709551615ull;
static bool the_bool = true;
int* ptr_int(void) { return &the_int; }
double* ptr_double(void) { return &the_double; }
char* ptr_char(void) { return &the_char; }
unsigned long long* ptr_ull(void) { return &the_ull; }
bool* ptr_bool(void) { return &the_bool; }
void* ptr_null(void) { return NULL; }
void* ptr_any(void) { return &the_int; }
char char_z(void) { return 'z'; }
char char_high(void) { return (char)0xE9; }
double nan_result(void) { return __builtin_nan(""); }

/* What a text argument carried. */
unsigned long long text_length(const char* s) { return strlen(s); }
/* The bytes up to the NUL as a number, up to 8 of them, big-endian: "42"
   gives 0x3432. */
unsigned long long text_bytes(const char* s) {
  unsigned long long v = 0;
  for (int i = 0; s[i] != 0 && i < 8; ++i) v = (v << 8) | (unsigned char)s[i];
  return v;
}

/* Value boxes: what the box held on entry, and a write through it. */
int char_box(char* c) {
  int was = (unsigned char)*c;
  *c = 'Z';
  return was;
}
double read_double_box(double* d) { return *d; }
float read_float_box(float* f) { return *f; }
unsigned char read_bool_box(bool* b) { return *(unsigned char*)b; }
long long read_llong_box(long long* p) { return *p; }

/* Prints one line to standard error when LIBCALL_FIXTURE_TRACE is set, so
   that a test sees what the library did beside the runner's own output. */
static void trace(const char* line, int a) {
  if (getenv("LIBCALL_FIXTURE_TRACE") != NULL) fprintf(stderr, line, a);
}

/* Proof that the library's load-time initialisation ran. */
__attribute__((constructor)) static void on_load(void) { trace("loaded\n", 0); }

/* Proof that a run reached the call. */
int record_call(int a) {
  trace("called %d\n", a);
  return a;
}

/* Proof that a run reached the call, then a null pointer result, which
   fails the run after the call. */
int* record_then_null(int a) {
  trace("called %d\n", a);
  return NULL;
}

void do_nothing(void) {}

void crash(void) {
  volatile int* p = NULL;
  *p = 1;
}

int add_and_store(int a, int b, int* sum) {
  *sum = a + b;
  return a * b;
}

/* Output parameters. */
void write_every_type(bool* b, char* c, unsigned char* uc, short* s,
                      unsigned short* us, int* i, unsigned int* ui, long* l,
                      unsigned long* ul, long long* ll, unsigned long long* ull,
                      float* f, double* d) {
  *b = true;
  *c = 'x';
  *uc = 200;
  *s = -300;
  *us = 65000;
  *i = -70000;
  *ui = 4000000000u;
  *l = -5000000000l;
  *ul = 18000000000000000000ul;
  *ll = -9223372036854775807ll - 1;
  *ull = 18446744073709551615ull;
  *f = 0.1f;
  *d = -2.5e-300;
}

void swap_ints(int* a, int* b) {
  int t = *a;
  *a = *b;
  *b = t;
}

void write_nothing(int* a) { (void)a; }

/* Ignores its arguments, whatever they are, and returns the address of
   zeroed storage wide enough for anything a return descriptor may read
   there: a counted result (8 MiB at most) or one structure (65536 values
   at most, each 16 bytes at most with its padding). Any parameter and return
   descriptor is safe to call it with. */
static unsigned long long sink_storage[(9 << 20) / sizeof(unsigned long long)];
void* fuzz_sink(void) { return sink_storage; }

/* Calling conventions: eight integer and eight floating arguments fill the
   registers (x86-64 has six and eight, arm64 eight and eight), so the small
   arguments after them travel on the stack, where Apple's arm64 packs them
   by their natural size and others give each a full slot. Returns 0 when
   every argument arrived as sent (r_i = i, f_i = i + 0.5, then the values
   below), else the 1-based position of the first that did not. */
int stack_small(long r1, long r2, long r3, long r4, long r5, long r6, long r7,
                long r8, double f1, double f2, double f3, double f4, double f5,
                double f6, double f7, double f8, bool b1, unsigned char uc1,
                short s1, unsigned short us1, float fl1, const char* t1,
                bool b2, unsigned char uc2, short s2, unsigned short us2,
                float fl2) {
  long r[] = {r1, r2, r3, r4, r5, r6, r7, r8};
  double f[] = {f1, f2, f3, f4, f5, f6, f7, f8};
  for (int i = 0; i < 8; ++i) {
    if (r[i] != i + 1) return i + 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (f[i] != i + 1.5) return i + 9;
  }
  if (b1 != true) return 17;
  if (uc1 != 200) return 18;
  if (s1 != -300) return 19;
  if (us1 != 65000) return 20;
  if (fl1 != 1.25f) return 21;
  if (strcmp(t1, "stack") != 0) return 22;
  if (b2 != false) return 23;
  if (uc2 != 7) return 24;
  if (s2 != -2) return 25;
  if (us2 != 1) return 26;
  if (fl2 != -0.75f) return 27;
  return 0;
}

/* Narrow results computed from a wider value: the register may hold more
   than the declared type, and only its low bits may count. */
bool narrow_bool(int x) { return (x & 0x100) != 0; }
char narrow_char(int x) { return (char)x; }
unsigned char narrow_uchar(int x) { return (unsigned char)x; }
short narrow_short(int x) { return (short)x; }
unsigned short narrow_ushort(int x) { return (unsigned short)x; }
float narrow_float(double x) { return (float)x; }

/* Arrays and texts. */
void scale(double* values, int count, double factor) {
  for (int i = 0; i < count; ++i) values[i] *= factor;
}

/* Reverses the bytes of a text in place. */
void reverse_text(char* text) {
  size_t n = strlen(text);
  for (size_t i = 0; i < n / 2; ++i) {
    char t = text[i];
    text[i] = text[n - 1 - i];
    text[n - 1 - i] = t;
  }
}

/* "hello", a null pointer, or a text that is not UTF-8 (Latin-1 "été"). */
const char* text_result(int which) {
  static const char latin1[] = "\xe9t\xe9";
  switch (which) {
    case 0:
      return "hello";
    case 1:
      return NULL;
    default:
      return latin1;
  }
}

/* Sessions: state that lives from one call to the next. */
static int calls_so_far;
int count_call(void) { return ++calls_so_far; }

/* A handle that one call makes and later calls use, as C libraries hand
   out their contexts. */
struct handle {
  long value;
};
struct handle* handle_open(long value) {
  struct handle* h = malloc(sizeof *h);
  if (h != NULL) h->value = value;
  return h;
}
/* Leaves a new handle in *out, as sqlite3_open does; 0 on success. */
int handle_open_into(long value, struct handle** out) {
  *out = handle_open(value);
  return *out == NULL;
}
long handle_read(const struct handle* h) { return h->value; }
void handle_close(struct handle* h) { free(h); }

/* Reads standard input to its end; returns the number of bytes read. */
long read_all_stdin(void) {
  char buffer[4096];
  long total = 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) total += (long)n;
  return total;
}

/* The process's peak resident memory in KiB, as the process itself sees it
   (on Linux the high-water mark of its own memory, which a parent's memory
   before exec does not inflate); -1 when it cannot be read. */
#if defined(__linux__)
long peak_resident_kib(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}
#else
#include <sys/resource.h>
long peak_resident_kib(void) {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
#if defined(__APPLE__)
  return usage.ru_maxrss / 1024;
#else
  return usage.ru_maxrss;
#endif
}
#endif

/* Uses `bytes` of the stack below its frame, as a library with deep calls
   does; returns 2. */
long use_stack(long bytes) {
  volatile char* room = alloca((size_t)bytes);
  for (long i = 0; i < bytes; i += 256) room[i] = 1;
  return room[0] + 1;
}

/* The bytes the process's malloc holds in use now, or -1 where the C
   library does not tell. */
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
#include <malloc.h>
long malloc_in_use(void) { return (long)mallinfo2().uordblks; }
#else
long malloc_in_use(void) { return -1; }
#endif

/* Structures: every scalar kind with the padding C puts between them. */
struct every {
  bool b;
  char c;
  unsigned char uc;
  short s;
  unsigned short us;
  int i;
  unsigned int ui;
  long l;
  unsigned long ul;
  long long ll;
  unsigned long long ull;
  float f;
  double d;
};

/* Each field moved on by one (b negated), so that every field shows. */
static struct every every_moved(struct every e) {
  e.b = !e.b;
  e.c++;
  e.uc++;
  e.s++;
  e.us++;
  e.i = (int)((unsigned)e.i + 1u); /* Wraps, as the tests ask. */
  e.ui++;
  e.l = (long)((unsigned long)e.l + 1u);
  e.ul++;
  e.ll = (long long)((unsigned long long)e.ll + 1u);
  e.ull++;
  e.f += 1;
  e.d += 1;
  return e;
}
struct every every_next(struct every e) {
  return every_moved(e);
}
void every_next_in_place(struct every* e, int count) {
  for (int i = 0; i < count; ++i) e[i] = every_moved(e[i]);
}
static struct every the_every = {true,
                                 'x',
                                 200,
                                 -300,
                                 65000,
                                 -70000,
                                 4000000000u,
                                 -5000000000l,
                                 18000000000000000000ul,
                                 -1,
                                 1,
                                 0.5f,
                                 -2.5};
struct every* every_static(void) {
  return &the_every;
}

/* Nested structures and fixed arrays inside them. */
struct inner {
  short a;
  double b;
};
struct outer {
  char tag;
  struct inner in;
  int tail[3];
  char name[5];
};
/* tag + in.a + in.b + the tail + the name's length. */
double outer_sum(struct outer o) {
  return o.tag + o.in.a + o.in.b + o.tail[0] + o.tail[1] + o.tail[2] +
         (double)strnlen(o.name, sizeof o.name);
}
void outer_fill(struct outer* o) {
  o->tag = 'T';
  o->in.a = -7;
  o->in.b = 0.25;
  for (int i = 0; i < 3; ++i) o->tail[i] = 10 * (i + 1);
  memcpy(o->name, "abcde", 5); /* Fills the array: no NUL. */
}

/* Small structures by value: each platform passes these in its own way
   (floating registers, pairs of registers, memory). */
struct vec3 {
  float x, y, z;
};
struct vec3 vec3_scale(struct vec3 v, float k) {
  struct vec3 r = {v.x * k, v.y * k, v.z * k};
  return r;
}
struct pair_d {
  double a, b;
};
struct pair_d pair_d_swap(struct pair_d p) {
  struct pair_d r = {p.b, p.a};
  return r;
}
struct mixed {
  int i;
  double d;
};
struct mixed mixed_next(struct mixed m) {
  struct mixed r = {m.i + 1, m.d * 2};
  return r;
}
struct big {
  long a, b, c;
};
/* Rotated by one, with a long argument after it. */
struct big big_rotate(struct big v, long add) {
  struct big r = {v.b + add, v.c + add, v.a + add};
  return r;
}

/* Variadic functions: `count` arguments of one kind after the count. More
   than the registers hold, so that some travel on the stack. */
long long sum_ints(int count, ...) {
  va_list args;
  va_start(args, count);
  long long sum = 0;
  for (int i = 0; i < count; ++i) sum = sum * 3 + va_arg(args, int);
  va_end(args);
  return sum;
}
double sum_doubles(int count, ...) {
  va_list args;
  va_start(args, count);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum = sum * 3 + va_arg(args, double);
  va_end(args);
  return sum;
}
/* A long, then a double, then a text, as printf-like functions read them. */
double mixed_variadic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  long l = va_arg(args, long);
  double d = va_arg(args, double);
  const char* t = va_arg(args, const char*);
  va_end(args);
  return (double)l + d + (double)strlen(t) + (double)strlen(format);
}

/* A counted pointer result: the first n squares, in a static buffer. */
const int* squares(int n) {
  static int buffer[16];
  for (int i = 0; i < n && i < 16; ++i) buffer[i] = i * i;
  return n > 0 ? buffer : NULL;
}
/* A text with a NUL inside, for a char result read with a count. */
const char* text_block(void) { return "abc\0def"; }

/* A text of `n` letters, kept until the next call. */
const char* long_text(long n) {
  static char* text;
  free(text);
  text = malloc((size_t)n + 1);
  if (text == NULL) return NULL;
  memset(text, 'x', (size_t)n);
  text[n] = '\0';
  return text;
}

/* Callbacks. */
int apply(int (*f)(int), int x) { return f(x); }

/* Calls `f` with a null pointer. */
int apply_null(int (*f)(int*)) { return f(NULL); }

/* Calls `f` with a null text. */
int apply_null_text(int (*f)(const char*)) { return f(NULL); }

/* Keeps `f` and calls it from an exit handler, after the request that
   passed it was answered. */
static int (*kept_callback)(int);
static void call_kept(void) { kept_callback(1); }
int keep_for_exit(int (*f)(int)) {
  kept_callback = f;
  atexit(call_kept);
  return 0;
}

/* Calls `f` on a thread of its own. */
static void* call_from_thread(void* f) {
  ((int (*)(int))f)(2);
  return NULL;
}
int call_on_thread(int (*f)(int)) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, call_from_thread, (void*)f) != 0) return -1;
  pthread_join(thread, NULL);
  return 0;
}

/* Calls `f` in a forked child, which then leaves with status 0; returns
   the status the child ended with. */
int call_in_child(int (*f)(int)) {
  pid_t child = fork();
  if (child == 0) {
    f(3);
    _exit(0);
  }
  int seen = -1;
  if (child < 0 || waitpid(child, &seen, 0) != child) return -1;
  return WIFEXITED(seen) ? WEXITSTATUS(seen) : 128 + WTERMSIG(seen);
}

/* Keeps callbacks to call them after their requests were answered, while
   the callback `live` of the calling request is alive. */
static int (*kept_callbacks[16])(int);
static int kept_count;
int keep_callback(int (*f)(int)) {
  if (kept_count < 16) kept_callbacks[kept_count++] = f;
  return kept_count;
}
int call_kept_beside(int (*live)(int), int index) {
  (void)live;
  return kept_callbacks[index](1);
}

/* Calls `f` from `threads` threads at once, each with its index, and sums
   what it returns; -1 when a thread cannot be made. */
struct summand {
  int (*f)(int);
  int index;
  int value;
};
/* The threads start calling together (macOS has no pthread barrier). */
static pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t start_signal = PTHREAD_COND_INITIALIZER;
static int start_waiting, start_needed;
static void start_together(void) {
  pthread_mutex_lock(&start_lock);
  if (++start_waiting == start_needed) {
    pthread_cond_broadcast(&start_signal);
  } else {
    while (start_waiting < start_needed) {
      pthread_cond_wait(&start_signal, &start_lock);
    }
  }
  pthread_mutex_unlock(&start_lock);
}
static void* call_summand(void* argument) {
  struct summand* summand = argument;
  start_together();
  summand->value = summand->f(summand->index);
  return NULL;
}
int sum_from_threads(int (*f)(int), int threads) {
  struct summand summands[64];
  pthread_t made[64];
  if (threads < 1 || threads > 64) return -1;
  start_waiting = 0;
  start_needed = threads;
  for (int i = 0; i < threads; ++i) {
    summands[i] = (struct summand){f, i, 0};
    if (pthread_create(&made[i], NULL, call_summand, &summands[i]) != 0) {
      return -1;
    }
  }
  int sum = 0;
  for (int i = 0; i < threads; ++i) {
    pthread_join(made[i], NULL);
    sum += summands[i].value;
  }
  return sum;
}

/* A thread of the library's own that calls `f` with `ms` after `ms`
   milliseconds; timer_result waits for it and gives what `f` returned. */
static pthread_t timer_thread;
static int (*timer_callback)(int);
static int timer_ms;
static int timer_value;
static void* run_timer(void* unused) {
  (void)unused;
  usleep((useconds_t)timer_ms * 1000);
  timer_value = timer_callback(timer_ms);
  return NULL;
}
int start_timer(int (*f)(int), int ms) {
  timer_callback = f;
  timer_ms = ms;
  return pthread_create(&timer_thread, NULL, run_timer, NULL);
}
int timer_result(void) {
  pthread_join(timer_thread, NULL);
  return timer_value;
}

/* Calls `f` on a thread of its own that nobody waits for: once the thread
   runs, this returns and the thread counts to `spins`, then calls, so that
   the call races with the end of the request that passed `f`, the count
   moving it across that end. */
struct race {
  int (*f)(int);
  long spins;
  volatile int started;
};
static void* race_from_thread(void* arg) {
  struct race* race = arg;
  int (*f)(int) = race->f;
  long spins = race->spins;
  __atomic_store_n(&race->started, 1, __ATOMIC_RELEASE);
  for (volatile long i = 0; i < spins; ++i) {
  }
  f(2);
  return NULL;
}
int race_callback(int (*f)(int), long spins) {
  struct race race = {f, spins, 0};
  pthread_t thread;
  if (pthread_create(&thread, NULL, race_from_thread, &race) != 0) return -1;
  while (!__atomic_load_n(&race.started, __ATOMIC_ACQUIRE)) {
  }
  pthread_detach(thread);
  return 0;
}

/* A thread of the library's own that holds the library's lock while it
   calls `f` with `ms` after `ms` milliseconds; timer_result waits for it.
   locked_count takes that lock: asked from inside the callback, it can only
   be served on the thread that holds it. */
static pthread_mutex_t library_lock;
static pthread_once_t library_lock_made = PTHREAD_ONCE_INIT;
static int locked_counter;
static void make_library_lock(void) {
  pthread_mutexattr_t recursive;
  pthread_mutexattr_init(&recursive);
  pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&library_lock, &recursive);
  pthread_mutexattr_destroy(&recursive);
}
static void* run_locked_timer(void* unused) {
  (void)unused;
  usleep((useconds_t)timer_ms * 1000);
  pthread_mutex_lock(&library_lock);
  timer_value = timer_callback(timer_ms);
  pthread_mutex_unlock(&library_lock);
  return NULL;
}
int start_locked_timer(int (*f)(int), int ms) {
  pthread_once(&library_lock_made, make_library_lock);
  timer_callback = f;
  timer_ms = ms;
  return pthread_create(&timer_thread, NULL, run_locked_timer, NULL);
}
int locked_count(void) {
  pthread_once(&library_lock_made, make_library_lock);
  pthread_mutex_lock(&library_lock);
  int count = ++locked_counter;
  pthread_mutex_unlock(&library_lock);
  return count;
}

/* Starts the timer of start_timer, then returns the address of `count`
   ints (at most 1048576): an answer that takes long to write, while which
   the timer's call comes. */
static int many_ints[1 << 20];
int* start_timer_with_long_answer(int (*f)(int), int ms, int count) {
  for (int i = 0; i < count && i < (1 << 20); ++i) many_ints[i] = i;
  start_timer(f, ms);
  return many_ints;
}

/* Calls `f` with 1, then `g` with 2; the sum of what they return. */
int call_both(int (*f)(int), int (*g)(int)) { return f(1) + g(2); }

/* Runs `run` on a thread whose stack is `kib` KiB, and waits for it; -1
   when the thread cannot be made. */
static int run_on_stack_of(void* (*run)(void*), int kib) {
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstacksize(&attributes, (size_t)kib * 1024) != 0) {
    return -1;
  }
  int made = pthread_create(&thread, &attributes, run, NULL);
  pthread_attr_destroy(&attributes);
  if (made != 0) return -1;
  pthread_join(thread, NULL);
  return 0;
}

/* Calls `f` with 1 on a thread whose stack is `kib` KiB, and waits for it;
   what `f` returned, or -1 when the thread cannot be made. */
static int (*small_stack_callback)(int);
static int small_stack_value;
static void* run_on_small_stack(void* unused) {
  (void)unused;
  small_stack_value = small_stack_callback(1);
  return NULL;
}
int call_on_stack_of(int (*f)(int), int kib) {
  small_stack_callback = f;
  return run_on_stack_of(run_on_small_stack, kib) == 0 ? small_stack_value : -1;
}

/* The same with the address `p` for `f`. */
static int (*small_stack_address_callback)(void*);
static void* small_stack_address;
static void* run_with_address(void* unused) {
  (void)unused;
  small_stack_value = small_stack_address_callback(small_stack_address);
  return NULL;
}
int call_with_on_stack_of(int (*f)(void*), void* p, int kib) {
  small_stack_address_callback = f;
  small_stack_address = p;
  return run_on_stack_of(run_with_address, kib) == 0 ? small_stack_value : -1;
}

/* `threads` threads of the library's own (at most 16), each calling `f`
   with its index after `ms` milliseconds; join_late_threads waits for them
   and sums what `f` returned. */
static pthread_t late_threads[16];
static int late_values[16];
static int late_count, late_ms;
static int (*late_callback)(int);
static void* run_late(void* index) {
  usleep((useconds_t)late_ms * 1000);
  late_values[(long)index] = late_callback((int)(long)index);
  return NULL;
}
int start_late_threads(int (*f)(int), int threads, int ms) {
  if (threads < 1 || threads > 16) return -1;
  late_callback = f;
  late_count = threads;
  late_ms = ms;
  for (long i = 0; i < threads; ++i) {
    if (pthread_create(&late_threads[i], NULL, run_late, (void*)i) != 0) {
      return -1;
    }
  }
  return 0;
}
int join_late_threads(void) {
  int sum = 0;
  for (int i = 0; i < late_count; ++i) {
    pthread_join(late_threads[i], NULL);
    sum += late_values[i];
  }
  return sum;
}

/* Reverses `n` bytes in place. */
void reverse_bytes(unsigned char* data, size_t n) {
  for (size_t i = 0; i < n / 2; ++i) {
    unsigned char byte = data[i];
    data[i] = data[n - 1 - i];
    data[n - 1 - i] = byte;
  }
}

/* For calls in bulk: a row of three types laid out apart (a double, an
   int, a long long), one that sleeps at a row, one that crashes at one. */
double batch_mix(double x, int k, long long y) { return x * k + (double)y; }
int batch_slow(int row) {
  if (row == 3) sleep(5);
  return row;
}
int batch_crash(int row) {
  if (row == 7) raise(SIGSEGV);
  return row;
}
