"""Random records and signatures from a seed, leaning on the hard cases,
and the C fixture library that receives, prints and returns them."""

import diff_shapes as sh

# How many of each argument kind go before the interesting ones: around
# the last integer register (6 on x86-64, 8 on arm64) and the last vector
# register (8 on both), and odd counts for arm64's even pairs.
INT_FILLERS = [0, 1, 2, 3, 4, 5, 5, 6, 6, 7, 7, 8, 9]
FLOAT_FILLERS = [0, 0, 1, 2, 4, 6, 7, 7, 8, 8, 9]


class Generator:
    def __init__(self, rng, arch):
        self.rng = rng
        self.arch = arch
        self.scalars = sh.scalars(arch)
        self.records = []

    def scalar(self, names):
        return self.scalars[self.rng.choice(names)]

    # Records ----------------------------------------------------------

    def record(self):
        rng = self.rng
        tag = "S%d" % len(self.records)
        kind = "union" if rng.random() < 0.3 else "struct"
        shape = rng.choice(["random", "random", "random", "floats", "bytes",
                            "wide", "wide", "mixed", "bits", "bits", "offset"])
        fields = getattr(self, "_fields_" + shape)()
        names = iter("abcdefghijklmnopqrstuvwxyz")
        for f in fields:
            if f.name:
                f.name = next(names)
        pack = packed = align = None
        if rng.random() < 0.3:
            pack = rng.choice([1, 2, 2, 4, 4, 8, 16])
        if shape == "bytes" or rng.random() < 0.3:
            packed = True
        if rng.random() < 0.15:
            # Past 16 is refused by value on x86-64: seldom.
            align = rng.choice([1, 2, 4, 4, 8, 8, 16, 16] * 3 + [32])
        if not any(f.name for f in fields):
            fields.append(sh.Field("z", self.scalar(sh.ORDINARY)))
        rec = sh.Record(tag, kind, fields, pack, bool(packed), align, rng.random() < 0.4)
        self.records.append(rec)
        return rec

    def _field(self, t, count=None):
        f = sh.Field("?", t, count)
        rng = self.rng
        if rng.random() < 0.1:
            f.align = rng.choice([1, 2, 4, 8, 16, 16] * 3 + [32])
            f.alignas = not t.is_record and f.align >= t.align and rng.random() < 0.5
        return f

    def _bit_field(self, named=True):
        rng = self.rng
        t = self.scalar(sh.BIT_TYPES)
        width = 1 if t.kind == "bool" else 8 * t.size
        if not named and rng.random() < 0.4:
            bits = 0
        else:
            bits = rng.choice([1, width, max(1, width - 1), rng.randint(1, width)])
        f = sh.Field("?" if named else None, t, bits=bits)
        if named and rng.random() < 0.2:
            f.align = rng.choice([1, 2, 4, 8, 16])
        return f

    def _nested(self):
        """A record from the pool (an earlier one, so that C has it first)."""
        if not self.records:
            return self.scalar(sh.WIDE)
        return self.rng.choice(self.records[-12:])

    def _fields_random(self):
        rng = self.rng
        fields = []
        for _ in range(rng.randint(1, 5)):
            pick = rng.random()
            if pick < 0.35:
                fields.append(self._field(self.scalar(sh.ORDINARY + ["char"])))
            elif pick < 0.5:
                fields.append(self._field(self.scalar(sh.WIDE)))
            elif pick < 0.62:
                fields.append(self._field(self.scalar(sh.ORDINARY + sh.WIDE), rng.randint(1, 4)))
            elif pick < 0.8:
                for _ in range(rng.randint(1, 3)):
                    fields.append(self._bit_field(rng.random() < 0.75))
            else:
                t = self._nested()
                fields.append(self._field(t, rng.choice([None, None, None, 2]) if t.is_record else None))
        return fields

    def _fields_floats(self):
        """1 to 4 floating values of one type (arm64's floating aggregates),
        sometimes with a zero-width bit field among them or as an array."""
        rng = self.rng
        t = self.scalar(["float", "double", "long double", "float", "double"])
        n = rng.randint(1, 4)
        if rng.random() < 0.3:
            return [self._field(t, n)]
        fields = [sh.Field("?", t) for _ in range(n)]
        if rng.random() < 0.2:
            fields.insert(rng.randint(0, n), sh.Field(None, self.scalars["int"], bits=0))
        return fields

    def _fields_bytes(self):
        """Small records of 3, 5, 6 or 7 bytes once packed."""
        size = self.rng.choice([3, 5, 6, 7])
        parts = {3: [2, 1], 5: [4, 1], 6: [4, 2], 7: [4, 2, 1]}[size]
        self.rng.shuffle(parts)
        names = {1: ["char", "signed char", "unsigned char", "bool"],
                 2: ["short", "unsigned short"], 4: ["int", "unsigned int", "float"]}
        return [sh.Field("?", self.scalar(names[p])) for p in parts]

    def _fields_wide(self):
        """A wide scalar, with a union of a small and a wide value or with a
        plain scalar."""
        rng = self.rng
        fields = [sh.Field("?", self.scalar(sh.WIDE + ["__int128", "unsigned __int128",
                                                      "long double"]))]
        pick = rng.random()
        if pick < 0.5:
            inner = sh.Record("S%d_u" % len(self.records), "union",
                              [sh.Field("c", self.scalar(["signed char", "int", "float"])),
                               sh.Field("d", self.scalar(["long double", "long double",
                                                          "double", "__int128"]))])
            self.records.append(inner)
            fields.append(sh.Field("?", inner))
        elif pick < 0.75:
            fields.append(sh.Field("?", self.scalar(sh.ORDINARY)))
        rng.shuffle(fields)
        return fields

    def _fields_offset(self):
        """A byte, then a record of bit fields (unnamed ones too) placed
        right after it: off the alignment of what the bit fields hold."""
        rng = self.rng
        inner_fields = [self._bit_field(rng.random() < 0.5) for _ in range(rng.randint(1, 3))]
        inner_fields.append(self._bit_field())
        names = iter("abcdefgh")
        for f in inner_fields:
            if f.name:
                f.name = next(names)
        inner = sh.Record("S%d_b" % len(self.records), rng.choice(["struct", "union"]),
                          inner_fields)
        self.records.append(inner)
        return [sh.Field("?", self.scalar(["bool", "char", "unsigned char"])),
                sh.Field("?", inner)]

    def _fields_mixed(self):
        """Two eightbytes of floats and integers in some order."""
        rng = self.rng
        fields = []
        for _ in range(rng.randint(2, 4)):
            fields.append(sh.Field("?", self.scalar(["float", "double", "int", "long",
                                                     "short", "char"])))
        return fields

    def _fields_bits(self):
        rng = self.rng
        fields = [self._bit_field(rng.random() < 0.7) for _ in range(rng.randint(1, 5))]
        if rng.random() < 0.4:
            fields.insert(rng.randint(0, len(fields)),
                          sh.Field("?", self.scalar(["float", "double", "char", "short"])))
        return fields

    # Signatures -------------------------------------------------------

    def interesting(self, records):
        rng = self.rng
        pick = rng.random()
        if pick < 0.55:
            return rng.choice(records)
        if pick < 0.85:
            return self.scalar(sh.WIDE)
        return self.scalar(sh.ORDINARY)

    def signature(self, index, records):
        rng = self.rng
        fillers = ([self.scalar(["int", "long", "unsigned int", "signed char"])
                    for _ in range(rng.choice(INT_FILLERS))]
                   + [self.scalar(["double", "double", "float"])
                      for _ in range(rng.choice(FLOAT_FILLERS))])
        rng.shuffle(fillers)
        params = list(fillers)
        for _ in range(rng.choice([1, 1, 2, 2, 3])):
            at = rng.randint(len(params) // 2, len(params))
            params.insert(at, self.interesting(records))
        pick = rng.random()
        if pick < 0.45:
            ret = rng.choice(records)
        elif pick < 0.65:
            ret = self.scalar(sh.WIDE)
        elif pick < 0.92:
            ret = self.scalar(sh.ORDINARY + ["char"])
        else:
            ret = None
        return Signature(index, params, ret, rng)


class Signature:
    def __init__(self, index, params, ret, rng):
        self.index = index
        self.params = params
        self.ret = ret
        self.args = [sh.random_value(rng, t) for t in params]
        self.retval = sh.random_value(rng, ret) if ret else None
        self.func = "diff_f%d" % index
        self.caller = "diff_c%d" % index

    def types(self):
        return self.params + ([self.ret] if self.ret else [])

    def prototype(self, name=None):
        ret = self.ret.c if self.ret else "void"
        params = ", ".join("%s a%d" % (t.c, i) for i, t in enumerate(self.params)) or "void"
        return "%s %s(%s)" % (ret, name or self.func, params)

    def expected_args(self):
        return " | ".join(sh.dump(t, v) for t, v in zip(self.params, self.args))

    def expected_result(self):
        text = sh.dump(self.ret, self.retval) if self.ret else ""
        if self.ret and self.ret.is_record:
            text += " canary ok"
        return text

    def c_declaration(self):
        """The records it uses and its prototype: its reproducer's C."""
        return "\n".join([r.c_text() for r in sh.closure(self.types())]
                         + [self.prototype() + ";"])


# The fixture ----------------------------------------------------------------

PRELUDE = r"""
/* Generated by testlib/differential.py: each diff_fN prints what it got
   and returns a value the generator knows; each diff_cN calls a function
   pointer with known values and prints what came back. No C library:
   the same source builds with any compiler for any target. */
static char diff_args[1 << 20], diff_res[1 << 20];
static unsigned diff_args_n, diff_res_n;
static const char diff_digits[] = "0123456789abcdef";

__attribute__((noinline)) static void diff_char(char *buf, unsigned *n, char c) {
  if (*n < (1 << 20) - 1) buf[(*n)++] = c; /* each buffer holds 1 MiB */
}
__attribute__((noinline)) static void diff_hex(char *buf, unsigned *n, const void *p, unsigned size) {
  const unsigned char *b = (const unsigned char *)p;
  if (*n && buf[*n - 1] != ' ') diff_char(buf, n, ' ');
  for (unsigned i = 0; i < size; i++) {
    diff_char(buf, n, diff_digits[b[i] >> 4]);
    diff_char(buf, n, diff_digits[b[i] & 15]);
  }
}
__attribute__((noinline)) static void diff_hex2(char *buf, unsigned *n, const void *p, unsigned size,
                      unsigned half) {
  diff_hex(buf, n, p, size);
  unsigned keep = *n;
  diff_hex(buf, n, (const char *)p + half, size);
  /* the two parts of a complex value as one word */
  for (unsigned i = keep + 1; i < *n; i++) buf[i - 1] = buf[i];
  (*n)--;
}
__attribute__((noinline)) static void diff_word(char *buf, unsigned *n, unsigned long long v) {
  if (*n && buf[*n - 1] != ' ') diff_char(buf, n, ' ');
  for (int i = 60; i >= 0; i -= 4) diff_char(buf, n, diff_digits[(v >> i) & 15]);
}
__attribute__((noinline)) static void diff_text(char *buf, unsigned *n, const char *s) {
  while (*s) diff_char(buf, n, *s++);
}
__attribute__((noinline)) static void diff_dec(char *buf, unsigned *n, unsigned long v) {
  char t[24];
  int k = 0;
  do t[k++] = (char)('0' + v % 10), v /= 10; while (v);
  while (k) diff_char(buf, n, t[--k]);
}
__attribute__((noinline)) static void diff_zero(void *p, unsigned long size) {
  volatile unsigned char *b = (volatile unsigned char *)p;
  while (size--) *b++ = 0;
}
__attribute__((noinline)) static void diff_set(void *p, const char *bytes, unsigned size) {
  unsigned char *b = (unsigned char *)p;
  for (unsigned i = 0; i < size; i++) b[i] = (unsigned char)bytes[i];
}
const char *diff_args_text(void) { diff_args[diff_args_n] = 0; return diff_args; }
const char *diff_result_text(void) { diff_res[diff_res_n] = 0; return diff_res; }

/* The canary after a record a callback returned. */
__attribute__((noinline)) static void diff_canary(const unsigned char *c) {
  int changed = 0;
  for (int i = 0; i < 16; i++) changed |= c[i] != 0xa5;
  diff_text(diff_res, &diff_res_n, changed ? " canary " : " canary ok");
  if (changed) {
    unsigned char copy[16];
    for (int i = 0; i < 16; i++) copy[i] = c[i];
    diff_hex(diff_res, &diff_res_n, copy, 16);
  }
}
"""


def c_bytes(data):
    return '"%s"' % "".join("\\x%02x" % b for b in data)


def c_int(v):
    if v < 0:
        return "(-0x%xLL - 1)" % (-v - 1)
    return "0x%xULL" % v


def set_statements(t, v, lvalue):
    """Statements that give the zeroed object `lvalue` the value v."""
    out = []
    for leaf in sh.leaves(t, v, lvalue):
        if leaf.bits is not None:
            out.append("%s = %s;" % (leaf.path, c_int(leaf.value)))
            continue
        pieces = sh.scalar_bytes(leaf.type, leaf.value)
        if len(pieces) == 1:
            out.append("diff_set((void *)&%s, %s, %d);" % (leaf.path, c_bytes(pieces[0]), len(pieces[0])))
        else:
            half = leaf.type.size // 2
            for k, piece in enumerate(pieces):
                out.append("diff_set((char *)&%s + %d, %s, %d);"
                           % (leaf.path, k * half, c_bytes(piece), len(piece)))
    return out


def dump_statements(t, v, lvalue, buf):
    """Statements that print the leaves of v as they are in `lvalue`."""
    out = []
    for leaf in sh.leaves(t, v, lvalue):
        if leaf.bits is not None:
            out.append("diff_word(%s, &%s_n, (unsigned long long)(long long)(%s));"
                       % (buf, buf, leaf.path))
        elif leaf.type.kind == "complex":
            out.append("diff_hex2(%s, &%s_n, (const void *)&%s, %d, %d);"
                       % (buf, buf, leaf.path, leaf.type.fmt.nbytes, leaf.type.size // 2))
        else:
            n = leaf.type.fmt.nbytes if leaf.type.kind == "float" else leaf.type.size
            out.append("diff_hex(%s, &%s_n, (const void *)&%s, %d);" % (buf, buf, leaf.path, n))
    return out


def function_text(sig):
    lines = [sig.prototype() + " {", "  diff_args_n = 0;",
             '  diff_text(diff_args, &diff_args_n, "f%d:");' % sig.index]
    for i, (t, v) in enumerate(zip(sig.params, sig.args)):
        if i:
            lines.append('  diff_text(diff_args, &diff_args_n, " |");')
        lines += ["  " + s for s in dump_statements(t, v, "a%d" % i, "diff_args")]
    if sig.ret:
        lines += ["  {", "    %s r;" % sig.ret.c, "    diff_zero(&r, sizeof r);"]
        lines += ["    " + s for s in set_statements(sig.ret, sig.retval, "r")]
        lines += ["    return r;", "  }"]
    lines.append("}")
    return "\n".join(lines)


def caller_text(sig):
    """diff_cN(cb): cb called with the same arguments diff_fN expects; what
    it returns printed, and for a record the canary right after it."""
    i = sig.index
    ret = sig.ret.c if sig.ret else "void"
    params = ", ".join(t.c for t in sig.params) or "void"
    lines = ["typedef %s (*diff_t%d)(%s);" % (ret, i, params)]
    if sig.ret and sig.ret.is_record:
        lines.append("struct diff_box%d { %s r; unsigned char canary[16]; };" % (i, ret))
    lines += ["void %s(diff_t%d cb) {" % (sig.caller, i)]
    for k, (t, v) in enumerate(zip(sig.params, sig.args)):
        lines += ["  %s a%d;" % (t.c, k), "  diff_zero(&a%d, sizeof a%d);" % (k, k)]
        lines += ["  " + s for s in set_statements(t, v, "a%d" % k)]
    mark = '  diff_text(diff_res, &diff_res_n, "c%d:");' % i
    call = "cb(%s)" % ", ".join("a%d" % k for k in range(len(sig.params)))
    if not sig.ret:
        lines += ["  %s;" % call, "  diff_res_n = 0;", mark]
    elif sig.ret.is_record:
        # b's address is not taken before the call, so that clang passes
        # b.r itself as the room for a record returned in memory (GCC
        # passes a temporary and copies it).
        lines += ["  struct diff_box%d b;" % i,
                  "  for (int k = 0; k < 16; k++) b.canary[k] = 0xa5;",
                  "  b.r = %s;" % call, "  diff_res_n = 0;", mark]
        lines += ["  " + s for s in dump_statements(sig.ret, sig.retval, "b.r", "diff_res")]
        lines.append("  diff_canary(b.canary);")
    else:
        lines += ["  %s r = %s;" % (ret, call), "  diff_res_n = 0;", mark]
        lines += ["  " + s for s in dump_statements(sig.ret, sig.retval, "r", "diff_res")]
    lines.append("}")
    return "\n".join(lines)


def layout_text(records):
    """diff_layouts(): each record's size and alignment, each named field's
    offset and size (a bit field's first bit and width, found by setting
    it), and which bytes its fields cover, one record a line."""
    lines = ["const char *diff_layouts(void) {", "  static char buf[1 << 20];",
             "  unsigned n = 0;"]
    for r in records:
        lines += ["  {", "    union { %s s; unsigned char b[sizeof(%s)]; } u;" % (r.c, r.c),
                  '    diff_text(buf, &n, "%s ");' % r.tag,
                  "    diff_dec(buf, &n, sizeof u.s); diff_char(buf, &n, ' ');",
                  "    diff_dec(buf, &n, _Alignof(%s));" % r.c]
        for f in r.named():
            lines.append('    diff_text(buf, &n, " %s ");' % f.name)
            if f.bits is not None:
                ones = "1" if f.type.kind == "bool" else "-1"
                lines += ["    diff_zero(&u, sizeof u); u.s.%s = %s;" % (f.name, ones),
                          "    { unsigned first = ~0u, count = 0;",
                          "      for (unsigned k = 0; k < 8 * sizeof u.s; k++)",
                          "        if (u.b[k / 8] >> (k % 8) & 1) { if (first == ~0u) first = k; count++; }",
                          '      diff_char(buf, &n, \'b\'); diff_dec(buf, &n, first);',
                          "      diff_char(buf, &n, ':'); diff_dec(buf, &n, count); }"]
            else:
                lines += ["    diff_dec(buf, &n, __builtin_offsetof(%s, %s));" % (r.c, f.name),
                          "    diff_char(buf, &n, ':'); diff_dec(buf, &n, sizeof u.s.%s);" % f.name]
        # The bytes some field covers: every field set to all ones.
        lines.append("    diff_zero(&u, sizeof u);")
        lines += ["    " + s for s in cover_statements(r, "u.s")]
        lines += ['    diff_text(buf, &n, " cover "); diff_hex(buf, &n, u.b, sizeof u.b);',
                  "    diff_char(buf, &n, '\\n');", "  }"]
    lines += ["  buf[n] = 0;", "  return buf;", "}"]
    return "\n".join(lines)


def cover_statements(r, lvalue):
    out = []
    for f in r.named():
        p = "%s.%s" % (lvalue, f.name)
        if f.bits is not None:
            out.append("%s = %s;" % (p, "1" if f.type.kind == "bool" else "-1"))
        elif f.type.is_record and not f.count:
            out += cover_statements(f.type, p)
        elif f.type.is_record:
            for k in range(f.count):
                out += cover_statements(f.type, "%s[%d]" % (p, k))
        else:
            out.append("{ unsigned char *q = (unsigned char *)&%s; for (unsigned k = 0; k < sizeof %s; k++) q[k] = 0xff; }" % (p, p))
    return out


def fixture_text(records, sigs):
    parts = [PRELUDE]
    parts += [r.c_text() for r in records]
    parts += [function_text(s) for s in sigs]
    parts += [caller_text(s) for s in sigs]
    parts.append(layout_text(records))
    table = ", ".join("(diff_any)%s" % s.func for s in sigs)
    parts.append("typedef void (*diff_any)(void);\n"
                 "static const diff_any diff_table[] = {%s};\n"
                 "unsigned long diff_function(int i) { return (unsigned long)diff_table[i]; }"
                 % (table or "0"))
    return "\n\n".join(parts) + "\n"
