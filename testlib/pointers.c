// Pointer parameters of each form, each telling what it was given: the null
// pointer, an address as it came, or values read and written within the
// length the caller says. The tests declare them as C does and compare
// with calls made from C.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The address a pointer came as (0 for the null pointer): any pointer form
// may be declared for `p`.
uintptr_t pf_address(const void* p) { return (uintptr_t)p; }

// A text's length, -1 for the null pointer.
long pf_text_length(const char* s) { return s == NULL ? -1 : (long)strlen(s); }

// Writes "pf" and its NUL into `buf` when it is not null; -1 for null.
int pf_fill_text(char* buf) {
  if (buf == NULL) return -1;
  memcpy(buf, "pf", 3);
  return 2;
}

// The sum of `n` bytes, -1 for null.
long pf_byte_sum(const unsigned char* bytes, size_t n) {
  if (bytes == NULL) return -1;
  long sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

// Adds `k` to each of `n` bytes; -1 for null.
int pf_bump_bytes(void* bytes, size_t n, int k) {
  if (bytes == NULL) return -1;
  unsigned char* b = bytes;
  for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)(b[i] + k);
  return (int)n;
}

// The sum of `n` ints, and each doubled in place; -1 for null.
long pf_double_ints(int* values, int n) {
  if (values == NULL) return -1;
  long sum = 0;
  for (int i = 0; i < n; ++i) {
    sum += values[i];
    values[i] *= 2;
  }
  return sum;
}

// The sum of `n` ints; -1 for null.
long pf_int_sum(const int* values, int n) {
  if (values == NULL) return -1;
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += values[i];
  return sum;
}

// Stores `v` where `out` points; -1 for null.
int pf_store_int(int* out, int v) {
  if (out == NULL) return -1;
  *out = v;
  return 0;
}

struct pf_record {
  int a;
  double b;
};

// The record's a + b, then a incremented and b halved; -1 for null.
double pf_record_bump(struct pf_record* r) {
  if (r == NULL) return -1;
  double sum = r->a + r->b;
  r->a += 1;
  r->b /= 2;
  return sum;
}

// Stores `value` where `out` points; -1 for null.
int pf_store_pointer(void** out, void* value) {
  if (out == NULL) return -1;
  *out = value;
  return 0;
}

// `f` called with `x`, or -1 for the null function pointer.
int pf_apply(int (*f)(int), int x) { return f == NULL ? -1 : f(x); }

// The first of `n` records, or null for none.
struct pf_record* pf_first_record(struct pf_record* records, int n) {
  return n > 0 ? records : NULL;
}

// Calls `f` with each piece of `text` of `piece` bytes (the last shorter),
// as a pointer into the text and its length, none NUL-terminated; the
// pieces called.
int pf_pieces(void (*f)(const char* s, int len), const char* text, int piece) {
  int calls = 0;
  size_t length = strlen(text);
  for (size_t at = 0; at < length; at += (size_t)piece, ++calls) {
    size_t left = length - at;
    f(text + at, (int)(left < (size_t)piece ? left : (size_t)piece));
  }
  return calls;
}
