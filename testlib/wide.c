// Register-boundary signatures of long double, __int128 and the complex
// types, as abi.c's: each prints what it received and each wide_NAME_c
// makes the same call from C; and libm's functions of those types called
// from C with the values the tests give them.

#include <complex.h>
#include <math.h>
#include <stdarg.h>

#include "abi_trace.h"

__extension__ typedef __int128 i128;

static void put_ld(long double v) {
  used += (size_t)snprintf(line + used, sizeof line - used, " %La", v);
}
static void put_i128(i128 v) {
  unsigned long long high = (unsigned long long)((unsigned __int128)v >> 64);
  unsigned long long low = (unsigned long long)v;
  used += (size_t)snprintf(line + used, sizeof line - used, " %016llx%016llx",
                           high, low);
}

// clang-format off
struct sld { long double x; };
union uld { long double x; long l; };
struct ld3 { long double a; long double b; long double c; };
struct czd { double _Complex z; double d; };
// clang-format on

// arm64: eight long doubles in q0 to q7, the ninth on the stack; x86-64:
// all in memory, the doubles between them in vector registers.
long double wide_ld9(long double a1, double d1, long double a2, long double a3,
                     long double a4, double d2, long double a5, long double a6,
                     long double a7, long double a8, long double a9) {
  begin();
  put_ld(a1), put_double(d1), put_ld(a2), put_ld(a3), put_ld(a4);
  put_double(d2), put_ld(a5), put_ld(a6), put_ld(a7), put_ld(a8), put_ld(a9);
  end("wide_ld9");
  return a1 + d1 + a2 + a3 + a4 + d2 + a5 + a6 + a7 + a8 + a9;
}
long double wide_ld9_c(void) {
  // Where long double is double, 1e600 is an infinity and 1e-4940 zero.
  return wide_ld9(0.1L, 0.25, 1e600L, -0.0L, 0.3333333333333333333333L, -2.5,
                  1e-4940L, 7, 8, 9, -1e-4000L);
}

// x86-64: b in two integer registers, f and g on the stack; arm64: b in
// the even pair x2, x3, f and g on the stack.
i128 wide_i128(long a, i128 b, long c, long d, long e, i128 f, i128 g) {
  begin();
  put_long(a), put_i128(b), put_long(c), put_long(d), put_long(e);
  put_i128(f), put_i128(g);
  end("wide_i128");
  return b * 3 + f - g + a + c + d + e;
}
i128 wide_i128_c(void) {
  i128 big = (i128)0x0123456789abcdefLL << 64 | 0xfedcba9876543210ULL;
  return wide_i128(1, big, 2, 3, 4, -big, (i128)-5);
}

// arm64: an int in x0, x1 skipped, b in x2 and x3, c in x4, x5 skipped, d
// in x6 and x7; x86-64: all six in integer registers.
i128 wide_int_i128(int a, i128 b, int c, unsigned __int128 d) {
  begin();
  put_long(a), put_i128(b), put_long(c), put_i128((i128)d);
  end("wide_int_i128");
  return a + b + c + (i128)d;
}
i128 wide_int_i128_c(void) {
  i128 big = (i128)0x0123456789abcdefLL << 64 | 0xfedcba9876543210ULL;
  return wide_int_i128(1, -big, 2, ~(unsigned __int128)0 - 5);
}

// x86-64: seven doubles in xmm0 to xmm6, z (two registers) to memory, w in
// xmm7, q in memory; arm64: z, w and q on the stack once one register is
// left.
double _Complex wide_cd(double a1, double a2, double a3, double a4, double a5,
                        double a6, double a7, double _Complex z,
                        float _Complex w, long double _Complex q) {
  begin();
  put_double(a1), put_double(a2), put_double(a3), put_double(a4);
  put_double(a5), put_double(a6), put_double(a7);
  put_double(creal(z)), put_double(cimag(z));
  put_float(crealf(w)), put_float(cimagf(w));
  put_ld(creall(q)), put_ld(cimagl(q));
  end("wide_cd");
  return z * (a1 + a7) + w + (double _Complex)q;
}
double _Complex wide_cd_c(void) {
  double _Complex z = 1.5 + 2.5 * I;
  float _Complex w = -0.5f + 4.0f * I;
  long double _Complex q = 0.1L - 0.2L * I;
  return wide_cd(1, 2, 3, 4, 5, 6, 7, z, w, q);
}

// Variadic: a long double, an __int128 and a double _Complex, unpromoted.
long double wide_var(int n, ...) {
  va_list args;
  va_start(args, n);
  long double x = va_arg(args, long double);
  i128 y = va_arg(args, i128);
  double _Complex z = va_arg(args, double _Complex);
  va_end(args);
  begin();
  put_long(n), put_ld(x), put_i128(y), put_double(creal(z));
  put_double(cimag(z));
  end("wide_var");
  return x + (long double)y + creal(z) + cimag(z) + n;
}
long double wide_var_c(void) {
  return wide_var(3, 0.3L, (i128)-7, 0.5 - 1.5 * I);
}

// Records of the wide types: in memory and in x87 registers on x86-64, as
// floating aggregates on arm64.
struct sld wide_sld(struct sld a, union uld b, struct ld3 c, struct czd d) {
  begin();
  put_ld(a.x), put_ld(b.x), put_ld(c.a), put_ld(c.b), put_ld(c.c);
  put_double(creal(d.z)), put_double(cimag(d.z)), put_double(d.d);
  end("wide_sld");
  struct sld r = {a.x + b.x + c.a + c.b + c.c + d.d};
  return r;
}
struct sld wide_sld_c(void) {
  struct sld a = {1.25L};
  union uld b;
  memset(&b, 0, sizeof b);
  b.x = -2.5L;
  struct ld3 c = {0.1L, 0.2L, 0.3L};
  struct czd d = {3.5 - 4.5 * I, 5.5};
  return wide_sld(a, b, c, d);
}
union uld wide_ret_uld(long double x) {
  union uld r;
  memset(&r, 0, sizeof r);
  r.x = x;
  return r;
}
struct ld3 wide_ret_ld3(long double x) {
  struct ld3 r = {x, -x, x / 2};
  return r;
}
struct czd wide_ret_czd(double x) {
  struct czd r = {x + 2 * x * I, -x};
  return r;
}

// x86-64: a union of a long double alone is returned in an x87 register;
// one of a long double and two longs passes in two integer registers.
// clang-format off
union ul1 { long double x; };
union ulf { long f1[2]; long double f3; };
// clang-format on
union ul1 wide_ret_ul1(long double v, long a) {
  union ul1 r;
  r.x = v + a;
  return r;
}
long wide_ulf(union ulf u, long t) {
  begin();
  put_long(u.f1[0]), put_long(u.f1[1]), put_long(t);
  end("wide_ulf");
  return u.f1[0] + u.f1[1] + t;
}
long wide_ulf_c(void) {
  union ulf u;
  memset(&u, 0, sizeof u);
  u.f1[0] = 3, u.f1[1] = 4;
  return wide_ulf(u, 5);
}

// x86-64: a union holding a union of a char and a long double, which goes
// to memory on its own, goes to memory whatever the outer union holds too.
// clang-format off
union uinner { signed char c; long double ld; };
union uouter { i128 i; union uinner u; };
// clang-format on
long wide_nested(long a, union uouter u, long t) {
  begin();
  put_long(a), put_i128(u.i), put_long(t);
  end("wide_nested");
  return a + (long)u.i + t;
}
long wide_nested_c(void) {
  union uouter u;
  u.i = (i128)0x0123456789abcdefLL << 64 | 42;
  return wide_nested(1, u, 2);
}
union uouter wide_ret_nested(long a) {
  union uouter u;
  u.i = (i128)a << 64 | (unsigned long)-a;
  return u;
}

// libm's functions called from C with the values the tests give them.
long double libm_expl_c(void) { return expl(1.0L); }
double _Complex libm_cexp_c(void) { return cexp(1.0 + 0.5 * I); }
double libm_cabs_c(void) { return cabs(3.0 + 4.0 * I); }
long double libm_frexpl_c(int* exponent) { return frexpl(1e300L, exponent); }
long double libm_nanl_c(void) { return nanl("0x2a"); }
double libm_copysign_c(void) { return copysign(2.0, -NAN); }

// Calls `f` with a long, an __int128 (arm64: in x2 and x3, x1 skipped), a
// long double and a double _Complex, and answers what it returns.
i128 wide_apply(i128 (*f)(long, i128, long double, double _Complex)) {
  i128 big = (i128)0x0123456789abcdefLL << 64 | 0xfedcba9876543210ULL;
  return f(1, big, 0.1L, 2.0 + 3.0 * I);
}
