// The line a register-boundary function prints of what it received: every
// bit of it, integers in decimal, floating values in hex, raw bytes as hex
// pairs.

#ifndef LIBCALL_TESTLIB_ABI_TRACE_H_
#define LIBCALL_TESTLIB_ABI_TRACE_H_

#include <stdio.h>
#include <string.h>

static char line[4096];
static size_t used;

static inline void put_long(long v) {
  used += (size_t)snprintf(line + used, sizeof line - used, " %ld", v);
}
static inline void put_double(double v) {
  used += (size_t)snprintf(line + used, sizeof line - used, " %a", v);
}
static inline void put_float(float v) { put_double((double)v); }
static inline void put_bytes(const void* bytes, size_t size) {
  const unsigned char* at = (const unsigned char*)bytes;
  used += (size_t)snprintf(line + used, sizeof line - used, " ");
  for (size_t i = 0; i < size; ++i) {
    used += (size_t)snprintf(line + used, sizeof line - used, "%02x", at[i]);
  }
}
static inline void begin(void) { used = 0; }
static inline void end(const char* name) {
  fprintf(stderr, "%s:%s\n", name, line);
}

#endif  // LIBCALL_TESTLIB_ABI_TRACE_H_
