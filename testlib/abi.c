// Register-boundary signatures: each function prints every bit of what it
// received on standard error ("abi_NAME: ..."), doubles and floats in hex,
// and returns a value made of all of it; each abi_NAME_c makes the same
// call from C with the values the tests send, so that a call through
// libcall can be compared with the compiler's own, line for line.

#include <stdarg.h>

#include "abi_trace.h"

// One line each: the shapes the calls below pass.
// clang-format off
struct cd { char x; double y; };
struct lf { unsigned long i; float f; };
struct id { int i; double d; };
struct ll { long a; long b; };
struct dd { double a; double b; };
struct dl { double d; long l; };
struct df { double d; float f; };
struct fi { float f; int i; };
struct i_f { int a; float b; };
struct ff { float a; float b; };
struct fff { float a; float b; float c; };
struct c3 { char a; char b; char c; };
struct big { long a; long b; long c; double d; };
struct b32 { unsigned char b[32]; };
struct hfa4 { double a; double b; double c; double d; };
struct l3 { long a; long b; long c; };
// clang-format on

// x86-64: five chars and a float fill five integer registers and one
// vector register; the structure's char goes in the sixth integer register.
double abi_c5_f_cd(char a, char b, char c, char d, char e, float f,
                   struct cd g) {
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_long(e);
  put_float(f), put_long(g.x), put_double(g.y);
  end("abi_c5_f_cd");
  return a + b + c + d + e + f + g.x + g.y;
}
double abi_c5_f_cd_c(void) {
  struct cd g = {7, 8.5};
  return abi_c5_f_cd(1, 2, 3, 4, 5, 6.25f, g);
}

float abi_lf6(struct lf a, struct lf b, struct lf c, struct lf d, struct lf e,
              struct lf f) {
  struct lf all[6] = {a, b, c, d, e, f};
  float sum = 0;
  begin();
  for (int i = 0; i < 6; ++i) {
    put_long((long)all[i].i), put_float(all[i].f);
    sum += all[i].i * all[i].f;
  }
  end("abi_lf6");
  return sum;
}
float abi_lf6_c(void) {
  struct lf v[6];
  for (int i = 0; i < 6; ++i) v[i] = (struct lf){i + 1, i + 1.25f};
  return abi_lf6(v[0], v[1], v[2], v[3], v[4], v[5]);
}

double abi_id8(struct id a, struct id b, struct id c, struct id d, struct id e,
               struct id f, struct id g, struct id h) {
  struct id all[8] = {a, b, c, d, e, f, g, h};
  double sum = 0;
  begin();
  for (int i = 0; i < 8; ++i) {
    put_long(all[i].i), put_double(all[i].d);
    sum += all[i].i * all[i].d;
  }
  end("abi_id8");
  return sum;
}
double abi_id8_c(void) {
  struct id v[8];
  for (int i = 0; i < 8; ++i) v[i] = (struct id){i + 1, i + 1.5};
  return abi_id8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// Five longs, then variadic: a double, a struct id, a double, a struct id,
// a double, a struct lf.
double abi_l5_var(long a, long b, long c, long d, long e, ...) {
  va_list args;
  double sum = a + b + c + d + e;
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_long(e);
  va_start(args, e);
  for (int i = 0; i < 2; ++i) {
    double x = va_arg(args, double);
    struct id s = va_arg(args, struct id);
    put_double(x), put_long(s.i), put_double(s.d);
    sum += x + s.i * s.d;
  }
  double x = va_arg(args, double);
  struct lf s = va_arg(args, struct lf);
  put_double(x), put_long((long)s.i), put_float(s.f);
  va_end(args);
  end("abi_l5_var");
  return sum + x + s.i * s.f;
}
double abi_l5_var_c(void) {
  struct id s1 = {6, 6.5}, s2 = {8, 8.5};
  struct lf s3 = {10, 10.25f};
  return abi_l5_var(1, 2, 3, 4, 5, 5.5, s1, 7.5, s2, 9.5, s3);
}

// One integer register left: the structure goes whole to the stack, the
// long after it takes the register.
long abi_l5_ll_l(long a, long b, long c, long d, long e, struct ll f, long g) {
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_long(e);
  put_long(f.a), put_long(f.b), put_long(g);
  end("abi_l5_ll_l");
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f.a + 7 * f.b + 8 * g;
}
long abi_l5_ll_l_c(void) {
  struct ll f = {6, 7};
  return abi_l5_ll_l(1, 2, 3, 4, 5, f, 8);
}

// One vector register left: the same with two doubles.
double abi_d7_dd_d(double a, double b, double c, double d, double e, double f,
                   double g, struct dd h, double i) {
  begin();
  put_double(a), put_double(b), put_double(c), put_double(d), put_double(e);
  put_double(f), put_double(g), put_double(h.a), put_double(h.b);
  put_double(i);
  end("abi_d7_dd_d");
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h.a + 9 * h.b +
         10 * i;
}
double abi_d7_dd_d_c(void) {
  struct dd h = {8.5, 9.5};
  return abi_d7_dd_d(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, h, 10.5);
}

// A vector and an integer eightbyte after seven doubles (in registers) and
// after eight (on the stack).
double abi_d7_dl_l(double a, double b, double c, double d, double e, double f,
                   double g, struct dl h, long i) {
  begin();
  put_double(a), put_double(b), put_double(c), put_double(d), put_double(e);
  put_double(f), put_double(g), put_double(h.d), put_long(h.l), put_long(i);
  end("abi_d7_dl_l");
  return a + b + c + d + e + f + g + 2 * h.d + 3 * h.l + 4 * i;
}
double abi_d7_dl_l_c(void) {
  struct dl h = {8.25, 9};
  return abi_d7_dl_l(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, h, 10);
}
double abi_d8_dl_l(double a, double b, double c, double d, double e, double f,
                   double g, double h, struct dl i, long j) {
  begin();
  put_double(a), put_double(b), put_double(c), put_double(d), put_double(e);
  put_double(f), put_double(g), put_double(h), put_double(i.d), put_long(i.l);
  put_long(j);
  end("abi_d8_dl_l");
  return a + b + c + d + e + f + g + h + 2 * i.d + 3 * i.l + 4 * j;
}
double abi_d8_dl_l_c(void) {
  struct dl i = {9.25, 10};
  return abi_d8_dl_l(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, i, 11);
}

double abi_l6_df10(long a, long b, long c, long d, long e, long f, struct df s0,
                   struct df s1, struct df s2, struct df s3, struct df s4,
                   struct df s5, struct df s6, struct df s7, struct df s8,
                   struct df s9) {
  struct df all[10] = {s0, s1, s2, s3, s4, s5, s6, s7, s8, s9};
  double sum = a + b + c + d + e + f;
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_long(e), put_long(f);
  for (int i = 0; i < 10; ++i) {
    put_double(all[i].d), put_float(all[i].f);
    sum += (i + 1) * (all[i].d + 2 * all[i].f);
  }
  end("abi_l6_df10");
  return sum;
}
double abi_l6_df10_c(void) {
  struct df v[10];
  for (int i = 0; i < 10; ++i) v[i] = (struct df){i + 0.5, i + 0.25f};
  return abi_l6_df10(1, 2, 3, 4, 5, 6, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                     v[7], v[8], v[9]);
}

double abi_var_d9(int count, ...) {
  va_list args;
  double sum = 0;
  begin();
  put_long(count);
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    double x = va_arg(args, double);
    put_double(x);
    sum = sum * 3 + x;
  }
  va_end(args);
  end("abi_var_d9");
  return sum;
}
double abi_var_d9_c(void) {
  return abi_var_d9(9, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
}

// A result returned in memory takes the first integer register for its
// address; the structure's int then lands in the last one.
struct big abi_big_ret(long a, long b, long c, long d, double e, struct id f,
                       long g) {
  struct big r = {a + b, c + d + f.i, g, e + f.d};
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_double(e);
  put_long(f.i), put_double(f.d), put_long(g);
  end("abi_big_ret");
  return r;
}
struct big abi_big_ret_c(void) {
  struct id f = {6, 6.5};
  return abi_big_ret(1, 2, 3, 4, 5.5, f, 7);
}

// A small structure result with every argument register in use.
struct dl abi_dl_ret(long a, long b, long c, long d, long e, long f, double g,
                     double h, double i, double j, double k, double l, double m,
                     double n, struct dl o) {
  struct dl r = {g + h + i + j + k + l + m + n + o.d,
                 a + b + c + d + e + f + o.l};
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d), put_long(e), put_long(f);
  put_double(g), put_double(h), put_double(i), put_double(j), put_double(k);
  put_double(l), put_double(m), put_double(n), put_double(o.d), put_long(o.l);
  end("abi_dl_ret");
  return r;
}
struct dl abi_dl_ret_c(void) {
  struct dl o = {15.5, 16};
  return abi_dl_ret(1, 2, 3, 4, 5, 6, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5,
                    14.5, o);
}

// Structures of floats and chars past the registers, and the two kinds in
// one eightbyte (an integer one).
double abi_small(struct fff a, struct fff b, struct fff c, struct fff d,
                 struct fff e, struct c3 f, struct c3 g, struct c3 h,
                 struct c3 i, struct c3 j, struct c3 k, struct c3 l,
                 struct ff m, struct fi n) {
  struct fff floats[5] = {a, b, c, d, e};
  struct c3 chars[7] = {f, g, h, i, j, k, l};
  double sum = 0;
  begin();
  for (int x = 0; x < 5; ++x) {
    put_float(floats[x].a), put_float(floats[x].b), put_float(floats[x].c);
    sum += (x + 1) * (floats[x].a + floats[x].b + floats[x].c);
  }
  for (int x = 0; x < 7; ++x) {
    put_long(chars[x].a), put_long(chars[x].b), put_long(chars[x].c);
    sum += (x + 1) * (chars[x].a + chars[x].b + chars[x].c);
  }
  put_float(m.a), put_float(m.b), put_float(n.f), put_long(n.i);
  end("abi_small");
  return sum + m.a + m.b + n.f + n.i;
}
double abi_small_c(void) {
  struct fff v[5];
  struct c3 w[7];
  for (int x = 0; x < 5; ++x)
    v[x] = (struct fff){x + 0.25f, x + 0.5f, x + 0.75f};
  for (int x = 0; x < 7; ++x) w[x] = (struct c3){x + 1, x + 11, x + 21};
  struct ff m = {1.5f, 2.5f};
  struct fi n = {3.5f, 4};
  return abi_small(v[0], v[1], v[2], v[3], v[4], w[0], w[1], w[2], w[3], w[4],
                   w[5], w[6], m, n);
}

// x86-64: an int then a float share one eightbyte, an integer one, so
// each structure takes an integer register and the double a vector one.
double abi_i_f(struct i_f a, double x, struct i_f b) {
  begin();
  put_long(a.a), put_float(a.b), put_double(x), put_long(b.a), put_float(b.b);
  end("abi_i_f");
  return a.a + a.b + x * (b.a + b.b);
}
double abi_i_f_c(void) {
  struct i_f a = {40, 2.5f}, b = {3, 0.25f};
  return abi_i_f(a, 0.5, b);
}

// arm64: sixteen structures passed by reference, and floating aggregates
// of four doubles (not by reference) past the vector registers beside
// more of them.
int abi_b32x16(struct b32 a, struct b32 b, struct b32 c, struct b32 d,
               struct b32 e, struct b32 f, struct b32 g, struct b32 h,
               struct b32 i, struct b32 j, struct b32 k, struct b32 l,
               struct b32 m, struct b32 n, struct b32 o, struct b32 p) {
  struct b32 all[16] = {a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p};
  int sum = 0;
  begin();
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 32; y += 31) put_long(all[x].b[y]);
    for (int y = 0; y < 32; ++y) sum = sum * 7 % 1000003 + all[x].b[y];
  }
  end("abi_b32x16");
  return sum;
}
int abi_b32x16_c(void) {
  struct b32 v[16];
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 32; ++y) v[x].b[y] = (unsigned char)(x * 32 + y);
  }
  return abi_b32x16(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                    v[10], v[11], v[12], v[13], v[14], v[15]);
}

double abi_hfa_l3(struct hfa4 a, struct hfa4 b, struct hfa4 c, struct l3 d,
                  struct l3 e, struct l3 f, struct l3 g, struct l3 h,
                  struct l3 i, struct l3 j, struct l3 k, struct l3 l) {
  struct hfa4 floats[3] = {a, b, c};
  struct l3 longs[9] = {d, e, f, g, h, i, j, k, l};
  double sum = 0;
  begin();
  for (int x = 0; x < 3; ++x) {
    put_double(floats[x].a), put_double(floats[x].b);
    put_double(floats[x].c), put_double(floats[x].d);
    sum += (x + 1) * (floats[x].a + floats[x].b + floats[x].c + floats[x].d);
  }
  for (int x = 0; x < 9; ++x) {
    put_long(longs[x].a), put_long(longs[x].b), put_long(longs[x].c);
    sum += (x + 1) * (longs[x].a + longs[x].b + longs[x].c);
  }
  end("abi_hfa_l3");
  return sum;
}
double abi_hfa_l3_c(void) {
  struct hfa4 v[3];
  struct l3 w[9];
  for (int x = 0; x < 3; ++x)
    v[x] = (struct hfa4){x + 0.5, x + 1.5, x + 2.5, x + 3.5};
  for (int x = 0; x < 9; ++x) w[x] = (struct l3){x + 1, x + 11, x + 21};
  return abi_hfa_l3(v[0], v[1], v[2], w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                    w[7], w[8]);
}

// A signed byte among the other small integers, read as C gives them.
int abi_schar(signed char a, short b, unsigned char c, unsigned short d) {
  begin();
  put_long(a), put_long(b), put_long(c), put_long(d);
  end("abi_schar");
  return a + b + c + d;
}
int abi_schar_c(void) { return abi_schar(-100, 30000, 100, 100); }

// Calls `f` once, so that a host can make calls from inside a callback.
int abi_nest(int (*f)(int)) { return f(0); }

// A callback that takes and gives a signed byte.
int abi_apply_schar(signed char (*f)(signed char), signed char x) {
  return f(x);
}
