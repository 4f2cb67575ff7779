// Register-boundary signatures of unions, bit fields and packed or aligned
// structures, as abi.c's: each prints what it received and each rec_NAME_c
// makes the same call from C.

#include <string.h>

#include "abi_trace.h"

// clang-format off
union ud { double d; long l; };
union uf2 { float a; float b[2]; };
union udd { double d[2]; double e; };
union u12 { float f[3]; int i; };
union uif { int i; float f; };
struct bits3 { unsigned a : 3, b : 3, c : 3; };
struct bitsf { float f; int a : 10; int b : 22; };
struct bitsw { char c; long long x : 60; } __attribute__((packed));
struct pk5 { char c; int i; } __attribute__((packed));
struct pkdd { char c; double d; } __attribute__((packed));
struct al16 { long a; long b; } __attribute__((aligned(16)));
struct f16 { float a; } __attribute__((aligned(16)));
struct l16 { long a; } __attribute__((aligned(16)));
// clang-format on

#define PUT(v) put_bytes(&(v), sizeof(v))

// x86-64: the sixth integer register takes ud, the vector registers eight
// uf2, and the rest go to the stack; arm64: four uf2 fill the vector
// registers, u12 takes x6 and x7.
double rec_unions(long a1, long a2, long a3, long a4, long a5, union ud u,
                  union uf2 f0, union uf2 f1, union uf2 f2, union uf2 f3,
                  union uf2 f4, union uf2 f5, union uf2 f6, union uf2 f7,
                  union udd dd, union u12 t, union uif s) {
  union uf2 f[8] = {f0, f1, f2, f3, f4, f5, f6, f7};
  begin();
  put_long(a1), put_long(a2), put_long(a3), put_long(a4), put_long(a5);
  PUT(u);
  for (int i = 0; i < 8; ++i) PUT(f[i]);
  PUT(dd), PUT(t), PUT(s);
  end("rec_unions");
  return a1 + u.d + f7.b[1] + dd.d[1] + t.f[2] + s.f;
}
double rec_unions_c(void) {
  union ud u;
  union uf2 f[8];
  union udd dd;
  union u12 t;
  union uif s;
  memset(&u, 0, sizeof u), memset(f, 0, sizeof f), memset(&dd, 0, sizeof dd);
  memset(&t, 0, sizeof t), memset(&s, 0, sizeof s);
  u.d = 6.5;
  for (int i = 0; i < 8; ++i) f[i].b[0] = i + 0.25f, f[i].b[1] = i + 0.75f;
  dd.d[0] = 8.5, dd.d[1] = 9.5;
  t.f[0] = 1.5f, t.f[1] = 2.5f, t.f[2] = 3.5f;
  s.f = 4.5f;
  return rec_unions(1, 2, 3, 4, 5, u, f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                    f[7], dd, t, s);
}

// x86-64: bits3, bitsf and bitsw take four integer registers; pk5 and pkdd,
// with fields off their alignment, go to memory and leave the last two
// registers to the longs. arm64: all but the last long in x0 to x7.
long rec_bits(struct bits3 b, struct bitsf f, struct bitsw w, struct pk5 p,
              struct pkdd q, long l1, long l2) {
  begin();
  put_long(b.a), put_long(b.b), put_long(b.c);
  put_float(f.f), put_long(f.a), put_long(f.b);
  put_long(w.c), put_long((long)w.x);
  put_long(p.c), put_long(p.i), put_long(q.c), put_double(q.d);
  put_long(l1), put_long(l2);
  end("rec_bits");
  return b.a + b.b + b.c + f.a + f.b + w.c + (long)w.x + p.c + p.i + q.c + l1 +
         l2;
}
long rec_bits_c(void) {
  struct bits3 b = {5, 2, 7};
  struct bitsf f = {1.25f, -300, 1000000};
  struct bitsw w = {9, -123456789012345LL};
  struct pk5 p = {3, -40000};
  struct pkdd q = {4, 2.75};
  return rec_bits(b, f, w, p, q, 11, 12);
}

// arm64 passes a structure aligned to 16 in an even register pair: x1 is
// skipped, and the long after it goes in x4.
struct al16 rec_al16(long a, struct al16 s, long b) {
  begin();
  put_long(a), put_long(s.a), put_long(s.b), put_long(b);
  end("rec_al16");
  struct al16 r = {a + s.a, s.b + b};
  return r;
}
struct al16 rec_al16_c(void) {
  struct al16 s = {2, 3};
  return rec_al16(1, s, 4);
}

// x86-64: an eightbyte of padding alone takes no register: s goes in xmm0,
// x in rdi, t in rsi, y in rdx.
long rec_pad16(struct f16 s, long x, struct l16 t, long y) {
  begin();
  put_float(s.a), put_long(x), put_long(t.a), put_long(y);
  end("rec_pad16");
  return (long)s.a + x + t.a + y;
}
long rec_pad16_c(void) {
  struct f16 s = {1.5f};
  struct l16 t = {3};
  return rec_pad16(s, 2, t, 4);
}
// f called with what rec_pad16 takes: each record in one register.
long rec_call_pad16(long (*f)(struct f16, long, struct l16, long)) {
  struct f16 s = {1.5f};
  struct l16 t = {3};
  return f(s, 2, t, 4);
}
struct f16 rec_ret_f16(float a) {
  struct f16 r = {a};
  return r;
}

// Records inside records: a union in a structure (x86-64: rdi and rsi, the
// union's int over the float's eightbyte), a pragma-packed record off its
// alignment in a structure and a union of a bit field off its alignment in
// a packed one (both in memory on x86-64).
// clang-format off
union nu_u { int i[2]; float f; };
struct nu { float x; union nu_u u; };
#pragma pack(push, 2)
struct np { double d; };
#pragma pack(pop)
struct no { short s; struct np p; };
union nb_u { unsigned f0 : 32; };
struct nb { char c[3]; union nb_u u; char d; } __attribute__((packed));
// clang-format on
long rec_nested(struct nu s, struct no o, struct nb b, long t) {
  begin();
  put_float(s.x), put_long(s.u.i[0]), put_long(s.u.i[1]);
  put_long(o.s), put_double(o.p.d);
  put_long(b.c[0]), put_long(b.u.f0), put_long(b.d), put_long(t);
  end("rec_nested");
  return (long)s.x + s.u.i[0] + s.u.i[1] + o.s + (long)o.p.d + b.c[0] +
         (long)b.u.f0 + b.d + t;
}
long rec_nested_c(void) {
  struct nu s = {3, {{4, 5}}};
  struct no o = {6, {7.5}};
  struct nb b = {{8, 0, 0}, {9}, 10};
  return rec_nested(s, o, b, 11);
}
struct nu rec_ret_nested(int a) {
  struct nu s = {(float)a, {{a + 1, a + 2}}};
  return s;
}

// arm64: a record whose fields' alignment is 16 starts at an even register
// pair (x2 here, x1 skipped); one aligned to 16 by its own attribute alone
// does not, and on the stack it lies at 8 past the last long, as its
// fields' alignment is 8.
// clang-format off
union uld2 { long double x; long l; };
struct fa16 { long a __attribute__((aligned(16))); long b; };
// clang-format on
long rec_even(long a, union uld2 u, struct fa16 f, long b) {
  begin();
  put_long(a), put_long(u.l), put_long(f.a), put_long(f.b), put_long(b);
  end("rec_even");
  return a + u.l + f.a + f.b + b;
}
long rec_even_c(void) {
  union uld2 u;
  memset(&u, 0, sizeof u);
  u.l = 5;
  struct fa16 f = {6, 7};
  return rec_even(1, u, f, 8);
}
long rec_stack16(long a1, long a2, long a3, long a4, long a5, long a6, long a7,
                 long a8, long a9, struct al16 s) {
  begin();
  put_long(a1), put_long(a9), put_long(s.a), put_long(s.b);
  end("rec_stack16");
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + s.a * 10 + s.b * 100;
}
long rec_stack16_c(void) {
  struct al16 s = {4, 5};
  return rec_stack16(1, 2, 3, 4, 5, 6, 7, 8, 9, s);
}

// A 16-bit field at bit 0 is a short to GCC and clang: off its alignment
// at byte 1 of unit, which x86-64 passes in memory, t in the first
// register.
// clang-format off
struct unit_in { short a : 16; char b; };
struct unit { char c; struct unit_in s; } __attribute__((packed));
// clang-format on
long rec_unit(struct unit u, long t) {
  begin();
  put_long(u.c), put_long(u.s.a), put_long(u.s.b), put_long(t);
  end("rec_unit");
  return u.c + u.s.a + u.s.b + t;
}
long rec_unit_c(void) {
  struct unit u = {1, {-2, 3}};
  return rec_unit(u, 4);
}

// Results: in vector registers, in an integer and a vector register, in
// memory, in two integer registers.
union udd rec_ret_udd(double x) {
  union udd r;
  memset(&r, 0, sizeof r);
  r.d[0] = x, r.d[1] = -x;
  return r;
}
union u12 rec_ret_u12(float x) {
  union u12 r;
  r.f[0] = x, r.f[1] = 2 * x, r.f[2] = 3 * x;
  return r;
}
struct pk5 rec_ret_pk5(char c, int i) {
  struct pk5 r = {c, i};
  return r;
}
struct bitsw rec_ret_bitsw(char c, long long x) {
  struct bitsw r = {c, x};
  return r;
}
struct pkdd rec_ret_pkdd(char c, double d) {
  struct pkdd r = {c, d};
  return r;
}
union uf2 rec_ret_uf2(float a, float b) {
  union uf2 r;
  r.b[0] = a, r.b[1] = b;
  return r;
}

// Shapes that GCC and clang pass otherwise: x86-64 classes a union's bit
// field as an integer, a zero-width one too (GCC: uz in memory) and a record of bit
// fields off its alignment by its fields (GCC: pkbits in registers);
// arm64 skips a structure's zero-width bit field in a floating aggregate
// (GCC: zfa in two vector registers).
// clang-format off
union uz { long double x; unsigned : 0; };
struct pkbits_in { unsigned a : 4; unsigned b : 4; };
struct pkbits { char c[3]; struct pkbits_in s; } __attribute__((packed));
struct zfa { float a; int : 0; float b; };
// clang-format on
long rec_diff(struct pkbits p, struct zfa z, long t) {
  begin();
  put_long(p.c[0]), put_long(p.s.a), put_long(p.s.b);
  put_float(z.a), put_float(z.b), put_long(t);
  end("rec_diff");
  return p.c[0] + p.s.a + p.s.b + (long)z.a + (long)z.b + t;
}
long rec_diff_c(void) {
  struct pkbits p = {{1, 0, 0}, {2, 3}};
  struct zfa z = {4.5f, 5.5f};
  return rec_diff(p, z, 6);
}
union uz rec_diff_ret_uz(long double x) {
  union uz r;
  memset(&r, 0, sizeof r);
  r.x = x;
  return r;
}

// GCC's bit fields of a machine integer's width on x86-64: a union's of 3
// bits is a byte (ubyte in one register, its upper eightbyte padding);
// unnamed 64 bits at bit 0 are a long, off its alignment at byte 1 (ul64 in
// memory); under #pragma pack, unlike packed, 16 bits at bit 16 are a
// short, off at byte 3 (upk in memory); clang passes ubyte in memory,
// ul64 and upk in registers.
// clang-format off
union ubyte_in { long x : 3; };
struct ubyte { char c; union ubyte_in u; } __attribute__((packed));
struct ul64_in { long : 64; char x; };
struct ul64 { char c; struct ul64_in s; };
#pragma pack(push, 1)
struct upk_in { signed char y[2]; short x : 16; };
#pragma pack(pop)
struct upk { char c; struct upk_in s; } __attribute__((packed));
// clang-format on
long rec_diff_units(struct ubyte b, struct ul64 l, struct upk p, long t) {
  begin();
  put_long(b.c), put_long(b.u.x), put_long(l.c), put_long(l.s.x);
  put_long(p.c), put_long(p.s.y[1]), put_long(p.s.x), put_long(t);
  end("rec_diff_units");
  return b.c + b.u.x + l.c + l.s.x + p.c + p.s.y[1] + p.s.x + t;
}
long rec_diff_units_c(void) {
  struct ubyte b;
  struct ul64 l;
  struct upk p;
  memset(&b, 0, sizeof b), memset(&l, 0, sizeof l), memset(&p, 0, sizeof p);
  b.c = 1, b.u.x = -2, l.c = 3, l.s.x = 4, p.c = 5, p.s.y[1] = 6, p.s.x = -7;
  return rec_diff_units(b, l, p, 8);
}

// f called with two ubyte: the first in one integer register (GCC), the
// next four longs in the other four, the second ubyte and the long after
// it on the stack.
long rec_call_ubyte(long (*f)(long, struct ubyte, long, long, long, long,
                              struct ubyte, long)) {
  struct ubyte b, c;
  memset(&b, 0, sizeof b), memset(&c, 0, sizeof c);
  b.c = 6, b.u.x = -1, c.c = 7, c.u.x = 3;
  return f(1, b, 2, 3, 4, 5, c, 8);
}

// GCC classes an array by its first element: parr in two integer
// registers, its second float off its alignment at byte 5 (clang: memory).
// clang-format off
struct pfb { float a; _Bool b; } __attribute__((packed));
struct parr { struct pfb e[2]; };
// clang-format on
long rec_diff_arr(struct parr p, long t) {
  begin();
  put_float(p.e[0].a), put_long(p.e[0].b), put_float(p.e[1].a);
  put_long(p.e[1].b), put_long(t);
  end("rec_diff_arr");
  return (long)p.e[1].a + t;
}
long rec_diff_arr_c(void) {
  struct parr p = {{{1.5f, 1}, {2.5f, 0}}};
  return rec_diff_arr(p, 3);
}

// Callbacks of records. rec_call_pair calls `f` with {a, b}.
struct pair_ab { int alpha; short beta; };
void rec_call_pair(void (*f)(struct pair_ab), int a, short b) {
  struct pair_ab v = {a, b};
  f(v);
}

#if defined(__x86_64__)
// Packed records of 3, 5, 6 and 7 bytes, which x86-64 returns in memory: a
// caller passes the address of its room for one, and rec_keep_pkN passes
// the address of its own, followed by five bytes of 0x5a, to see that `f`
// writes nothing past the record (what f returned, then those bytes).
// clang-format off
struct pk3 { char a; short b; } __attribute__((packed));
struct pk6 { short a; int b; } __attribute__((packed));
struct pk7 { char a; short b; int c; } __attribute__((packed));
// clang-format on
#define KEEP_PACKED(T)                                           \
  const char* rec_keep_##T(struct T (*f)(double), double x) {    \
    struct {                                                     \
      struct T record;                                           \
      unsigned char after[5];                                    \
    } __attribute__((packed)) room;                              \
    memset(&room, 0x5a, sizeof room);                            \
    /* x86-64 passes the room's address first, then x. */        \
    ((void* (*)(void*, double))(void (*)(void))f)(&room.record, x);            \
    begin();                                                     \
    PUT(room.record);                                            \
    PUT(room.after);                                             \
    return line + 1;                                             \
  }
KEEP_PACKED(pk3)
KEEP_PACKED(pk5)
KEEP_PACKED(pk6)
KEEP_PACKED(pk7)
#endif

// Layouts as the compiler makes them, in the form of the program's layout
// answer: rec_layout(N) describes the Nth record below, or is null.
#include <stdbool.h>
#include <stddef.h>

// clang-format off
struct lz { char c; int : 0; char d; };
struct lun { char c; int : 4; char d; };
struct lun2 { char c; long long : 3; char d; };
struct lst { char c; int a : 30; int b : 4; };
struct lex { unsigned a : 3, b : 3, c : 3; };
#pragma pack(push, 2)
struct lp2 { char c; int a : 20; int b : 20; char d; };
struct lp2z { char c; int : 0; char d; };
struct lp2al { char c; int x __attribute__((aligned(8))); };
#pragma pack(pop)
struct lpkal { char c; int x __attribute__((aligned(8))); } __attribute__((packed));
union lu1 { char c; int b : 3; long long x : 40; };
struct lnest { char c; union { short s; char b[3]; } u; long long x : 20; };
struct lsb { bool f : 1; unsigned char g : 7; short h : 9; signed char i : 2; };
struct lal { char c; double d __attribute__((aligned(16))); } __attribute__((aligned(32)));
struct lbal { char c; int x : 3 __attribute__((aligned(8))); };
struct lpz { char c; int : 0; char d; } __attribute__((packed));
// clang-format on

static char layout[1024];
static size_t layout_used;
static bool first_field;

static void layout_begin(size_t size, size_t align) {
  layout_used = (size_t)snprintf(
      layout, sizeof layout, "{\"size\": %zu, \"align\": %zu, \"fields\": [",
      size, align);
  first_field = true;
}
static void layout_field(const char* name, size_t offset, size_t size) {
  layout_used +=
      (size_t)snprintf(layout + layout_used, sizeof layout - layout_used,
                       "%s{\"name\": \"%s\", \"offset\": %zu, \"size\": %zu",
                       first_field ? "" : ", ", name, offset, size);
  first_field = false;
}
static void layout_bits(const char* name, const unsigned char* bytes,
                        size_t record_size, size_t size) {
  int first = -1, count = 0;
  for (int i = 0; i < (int)record_size * 8; ++i) {
    if ((bytes[i / 8] >> (i % 8)) & 1) {
      if (first < 0) first = i;
      ++count;
    }
  }
  layout_field(name, (size_t)first / 8, size);
  layout_used +=
      (size_t)snprintf(layout + layout_used, sizeof layout - layout_used,
                       ", \"bit_offset\": %d, \"bits\": %d", first, count);
}
static void layout_end_field(void) {
  layout_used +=
      (size_t)snprintf(layout + layout_used, sizeof layout - layout_used, "}");
}
static const char* layout_end(void) {
  snprintf(layout + layout_used, sizeof layout - layout_used, "]}");
  return layout;
}

#define BEGIN(T) layout_begin(sizeof(T), _Alignof(T))
#define FIELD(T, f) \
  (layout_field(#f, offsetof(T, f), sizeof(((T*)0)->f)), layout_end_field())
#define BITS(T, f, type)                                               \
  do {                                                                 \
    T v;                                                               \
    memset(&v, 0, sizeof v);                                           \
    v.f = -1;                                                          \
    layout_bits(#f, (const unsigned char*)&v, sizeof v, sizeof(type)); \
    layout_end_field();                                                \
  } while (0)

const char* rec_layout(int which) {
  switch (which) {
    case 0:
      BEGIN(struct lz);
      FIELD(struct lz, c);
      FIELD(struct lz, d);
      break;
    case 1:
      BEGIN(struct lun);
      FIELD(struct lun, c);
      FIELD(struct lun, d);
      break;
    case 2:
      BEGIN(struct lun2);
      FIELD(struct lun2, c);
      FIELD(struct lun2, d);
      break;
    case 3:
      BEGIN(struct lst);
      FIELD(struct lst, c);
      BITS(struct lst, a, int);
      BITS(struct lst, b, int);
      break;
    case 4:
      BEGIN(struct lex);
      BITS(struct lex, a, unsigned);
      BITS(struct lex, b, unsigned);
      BITS(struct lex, c, unsigned);
      break;
    case 5:
      BEGIN(struct lp2);
      FIELD(struct lp2, c);
      BITS(struct lp2, a, int);
      BITS(struct lp2, b, int);
      FIELD(struct lp2, d);
      break;
    case 6:
      BEGIN(struct lp2z);
      FIELD(struct lp2z, c);
      FIELD(struct lp2z, d);
      break;
    case 7:
      BEGIN(struct lp2al);
      FIELD(struct lp2al, c);
      FIELD(struct lp2al, x);
      break;
    case 8:
      BEGIN(struct lpkal);
      FIELD(struct lpkal, c);
      FIELD(struct lpkal, x);
      break;
    case 9:
      BEGIN(union lu1);
      FIELD(union lu1, c);
      BITS(union lu1, b, int);
      BITS(union lu1, x, long long);
      break;
    case 10:
      BEGIN(struct lnest);
      FIELD(struct lnest, c);
      layout_field("u", offsetof(struct lnest, u),
                   sizeof(((struct lnest*)0)->u));
      layout_used += (size_t)snprintf(
          layout + layout_used, sizeof layout - layout_used,
          ", \"fields\": [{\"name\": \"s\", \"offset\": 0, \"size\": 2}, "
          "{\"name\": \"b\", \"offset\": 0, \"size\": 3, \"count\": 3}]}");
      BITS(struct lnest, x, long long);
      break;
    case 11:
      BEGIN(struct lsb);
      {
        struct lsb v;
        memset(&v, 0, sizeof v);
        v.f = 1;
        layout_bits("f", (const unsigned char*)&v, sizeof v, sizeof(bool));
        layout_end_field();
      }
      BITS(struct lsb, g, unsigned char);
      BITS(struct lsb, h, short);
      BITS(struct lsb, i, signed char);
      break;
    case 12:
      BEGIN(struct lal);
      FIELD(struct lal, c);
      FIELD(struct lal, d);
      break;
    case 13:
      BEGIN(struct lbal);
      FIELD(struct lbal, c);
      BITS(struct lbal, x, int);
      break;
    case 14:
      BEGIN(struct lpz);
      FIELD(struct lpz, c);
      FIELD(struct lpz, d);
      break;
    default:
      return NULL;
  }
  return layout_end();
}
