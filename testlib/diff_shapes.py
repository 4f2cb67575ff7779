"""C's types as the differential check makes them: scalars, records (structs
and unions with bit fields, packing and alignment), random values of them,
their C text, libcall's JSON description, and the leaves a value is made
of (what the fixture sets and prints, byte by byte)."""

import diff_floats as fl


class Arch:
    def __init__(self, triple):
        self.triple = triple
        self.x86 = triple.startswith("x86_64")
        self.arm = triple.startswith("aarch64")
        self.long_double = fl.X87 if self.x86 else fl.QUAD
        self.char_signed = self.x86
        self.name = "x86-64" if self.x86 else "arm64"


class Scalar:
    """kind: bool, char, int, float or complex (fmt the part's format)."""

    def __init__(self, name, c, size, align, kind, signed=False, fmt=None):
        self.name, self.c, self.size, self.align = name, c, size, align
        self.kind, self.signed, self.fmt = kind, signed, fmt
        self.is_record = False

    def json(self):
        return self.name

    def __repr__(self):
        return self.c


def scalars(arch):
    ld = arch.long_double
    table = [
        Scalar("bool", "_Bool", 1, 1, "bool"),
        Scalar("char", "char", 1, 1, "char", arch.char_signed),
        Scalar("signed char", "signed char", 1, 1, "int", True),
        Scalar("unsigned char", "unsigned char", 1, 1, "int"),
        Scalar("short", "short", 2, 2, "int", True),
        Scalar("unsigned short", "unsigned short", 2, 2, "int"),
        Scalar("int", "int", 4, 4, "int", True),
        Scalar("unsigned int", "unsigned int", 4, 4, "int"),
        Scalar("long", "long", 8, 8, "int", True),
        Scalar("unsigned long", "unsigned long", 8, 8, "int"),
        Scalar("long long", "long long", 8, 8, "int", True),
        Scalar("unsigned long long", "unsigned long long", 8, 8, "int"),
        Scalar("__int128", "__int128", 16, 16, "int", True),
        Scalar("unsigned __int128", "unsigned __int128", 16, 16, "int"),
        Scalar("float", "float", 4, 4, "float", fmt=fl.F32),
        Scalar("double", "double", 8, 8, "float", fmt=fl.F64),
        Scalar("long double", "long double", 16, 16, "float", fmt=ld),
        Scalar("float _Complex", "float _Complex", 8, 4, "complex", fmt=fl.F32),
        Scalar("double _Complex", "double _Complex", 16, 8, "complex", fmt=fl.F64),
        Scalar("long double _Complex", "long double _Complex", 32, 16, "complex", fmt=ld),
    ]
    return {s.name: s for s in table}


ORDINARY = ["bool", "signed char", "unsigned char", "short", "unsigned short",
            "int", "unsigned int", "long", "unsigned long", "long long",
            "unsigned long long", "float", "double"]
WIDE = ["long double", "__int128", "unsigned __int128", "float _Complex",
        "double _Complex", "long double _Complex"]
BIT_TYPES = ["bool", "char", "signed char", "unsigned char", "short",
             "unsigned short", "int", "unsigned int", "long", "unsigned long",
             "long long", "unsigned long long"]


class Field:
    def __init__(self, name, type_, count=None, bits=None, align=None, alignas=False):
        self.name, self.type, self.count, self.bits = name, type_, count, bits
        self.align, self.alignas = align, alignas

    def c(self):
        t = self.type.c
        if self.bits is not None:
            text = "%s %s: %d" % (t, self.name or "", self.bits)
            text = text.replace("  :", " :")
            if self.align:
                text += " __attribute__((aligned(%d)))" % self.align
            return text + ";"
        decl = "%s %s%s" % (t, self.name, "[%d]" % self.count if self.count else "")
        if self.align and self.alignas:
            return "_Alignas(%d) %s;" % (self.align, decl)
        if self.align:
            return "%s __attribute__((aligned(%d)));" % (decl, self.align)
        return decl + ";"

    def json(self):
        out = {}
        if self.name:
            out["name"] = self.name
        out["data_type"] = self.type.json()
        if self.count:
            out["count"] = self.count
        if self.bits is not None:
            out["bits"] = self.bits
        if self.align:
            out["align"] = self.align
        return out


class Record:
    """A struct or union; pack is #pragma pack(N), packed and align the
    attributes on the record (front says where they stand in C)."""

    is_record = True

    def __init__(self, tag, kind, fields, pack=None, packed=False, align=None, front=False):
        self.tag, self.kind, self.fields = tag, kind, fields
        self.pack, self.packed, self.align, self.front = pack, packed, align, front
        self.c = "%s %s" % (kind, tag)

    def named(self):
        return [f for f in self.fields if f.name]

    def nested(self):
        return [f.type for f in self.fields if f.type.is_record]

    def c_readable(self):
        """Whether libcall's C reader can take it: no #pragma pack."""
        return self.pack is None and all(r.c_readable() for r in self.nested())

    def attributes(self):
        parts = (["packed"] if self.packed else []) + (
            ["aligned(%d)" % self.align] if self.align else [])
        return "__attribute__((%s))" % ", ".join(parts) if parts else ""

    def c_text(self, pragma=True):
        """The definition; with pragma, wrapped in its #pragma pack lines."""
        body = " ".join(f.c() for f in self.fields)
        attrs = self.attributes()
        if attrs and self.front:
            text = "%s %s %s { %s };" % (self.kind, attrs, self.tag, body)
        else:
            text = "%s %s { %s }%s;" % (self.kind, self.tag, body, " " + attrs if attrs else "")
        if pragma and self.pack:
            text = "#pragma pack(push, %d)\n%s\n#pragma pack(pop)" % (self.pack, text)
        return text

    def json(self):
        out = {self.kind: [f.json() for f in self.fields]}
        if self.pack:
            out["pack"] = self.pack
        if self.packed:
            out["packed"] = True
        if self.align:
            out["align"] = self.align
        return out

    def __repr__(self):
        return self.c


def closure(types):
    """Every record these types hold, innermost first, each once."""
    seen, order = set(), []

    def visit(t):
        if not t.is_record or t.tag in seen:
            return
        for inner in t.nested():
            visit(inner)
        seen.add(t.tag)
        order.append(t)

    for t in types:
        visit(t)
    return order


# Values ---------------------------------------------------------------------

def random_int(rng, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    pick = rng.random()
    if pick < 0.25:
        return rng.choice([lo, hi, 0, 1 if hi >= 1 else 0, -1 if signed else hi, lo + 1, hi - 1])
    if pick < 0.45:
        return max(lo, min(hi, rng.randint(-100, 100)))
    return rng.randint(lo, hi)


def random_value(rng, t, bits=None):
    """A value of type t (a bit field of `bits` when given)."""
    if t.is_record:
        if t.kind == "union":
            f = rng.choice(t.named())
            return (f.name, random_field(rng, f))
        return {f.name: random_field(rng, f) for f in t.named()}
    if t.kind == "bool":
        return rng.getrandbits(1)
    if t.kind == "char" and bits is None:
        return rng.randint(0, 255)
    if t.kind in ("int", "char"):
        return random_int(rng, bits if bits is not None else 8 * t.size, t.signed)
    if t.kind == "float":
        return fl.random_bits(t.fmt, rng)
    return (fl.random_bits(t.fmt, rng), fl.random_bits(t.fmt, rng))


def random_field(rng, f):
    if f.count:
        return [random_value(rng, f.type) for _ in range(f.count)]
    return random_value(rng, f.type, f.bits)


def to_json(t, v, bits=None):
    """The value as libcall takes it (floating values as exact texts)."""
    if t.is_record:
        if t.kind == "union":
            name, inner = v
            f = next(f for f in t.fields if f.name == name)
            return {name: field_json(f, inner)}
        return {f.name: field_json(f, v[f.name]) for f in t.named()}
    if t.kind == "bool":
        return bool(v)
    if t.kind in ("int", "char"):
        return v
    if t.kind == "float":
        return fl.to_text(t.fmt, v)
    return [fl.to_text(t.fmt, v[0]), fl.to_text(t.fmt, v[1])]


def field_json(f, v):
    if f.count:
        return [to_json(f.type, x) for x in v]
    return to_json(f.type, v, f.bits)


class Leaf:
    """One scalar of a value: the C lvalue (path), its type, its bit width
    for a bit field, and its value."""

    def __init__(self, path, t, bits, value):
        self.path, self.type, self.bits, self.value = path, t, bits, value

    def dump(self):
        """What the fixture prints for it: the significant bytes in hex, or
        a bit field's value widened to 64 bits."""
        t, v = self.type, self.value
        if self.bits is not None:
            return "%016x" % (v % (1 << 64))
        return "".join(b.hex() for b in scalar_bytes(t, v))


def scalar_bytes(t, v):
    """The significant bytes of a scalar, as pieces (a complex value's two
    parts apart)."""
    if t.kind in ("bool", "char", "int"):
        return [(v % (1 << (8 * t.size))).to_bytes(t.size, "little")]
    if t.kind == "float":
        return [v.to_bytes(t.fmt.nbytes, "little")]
    return [p.to_bytes(t.fmt.nbytes, "little") for p in v]


def leaves(t, v, path):
    if not t.is_record:
        return [Leaf(path, t, None, v)]
    out = []
    if t.kind == "union":
        name, inner = v
        fields = [(next(f for f in t.fields if f.name == name), inner)]
    else:
        fields = [(f, v[f.name]) for f in t.named()]
    for f, fv in fields:
        p = "%s.%s" % (path, f.name)
        if f.count:
            for i, x in enumerate(fv):
                out += leaves(f.type, x, "%s[%d]" % (p, i))
        elif f.bits is not None:
            out.append(Leaf(p, f.type, f.bits, fv))
        else:
            out += leaves(f.type, fv, p)
    return out


def dump(t, v):
    """The text the fixture prints for a value."""
    return " ".join(leaf.dump() for leaf in leaves(t, v, "x"))


# Reading libcall's answers --------------------------------------------------

def compare(t, v, got, exact, path="", bits=None):
    """The differences between the expected value v and libcall's reading
    got: a list of (path, expected, got) texts. exact: floating values come
    as exact texts, else as decimals (a NaN then without sign or payload)."""
    if t.is_record:
        if not isinstance(got, dict):
            return [(path or "value", to_json(t, v), got)]
        if t.kind == "union":
            name, inner = v
            f = next(f for f in t.fields if f.name == name)
            if name not in got:
                return [(path + "." + name, field_json(f, inner), None)]
            return compare_field(f, inner, got[name], exact, path + "." + name)
        out = []
        names = [f.name for f in t.named()]
        if list(got) != names:
            out.append((path + " fields", names, list(got)))
        for f in t.named():
            if f.name in got:
                out += compare_field(f, v[f.name], got[f.name], exact, path + "." + f.name)
        return out
    if scalar_equal(t, v, got, exact, bits):
        return []
    return [(path or "value", to_json(t, v, bits), got)]


def compare_field(f, v, got, exact, path):
    if f.count:
        if not isinstance(got, list) or len(got) != f.count:
            return [(path, field_json(f, v), got)]
        out = []
        for i, (x, g) in enumerate(zip(v, got)):
            out += compare(f.type, x, g, exact, "%s[%d]" % (path, i))
        return out
    return compare(f.type, v, got, exact, path, f.bits)


def scalar_equal(t, v, got, exact, bits=None):
    if t.kind == "bool":
        return isinstance(got, bool) and got == bool(v)
    if t.kind in ("int", "char"):
        return type(got) is int and got == v
    if t.kind == "float":
        return float_equal(t.fmt, v, got, exact)
    return (isinstance(got, list) and len(got) == 2
            and all(float_equal(t.fmt, p, g, exact) for p, g in zip(v, got)))


def float_equal(fmt, bits, got, exact):
    try:
        if exact:
            return isinstance(got, str) and fl.parse_exact(fmt, got) == bits
        if isinstance(got, bool) or not isinstance(got, (int, str)):
            return False
        read = fl.parse_decimal(fmt, got)
    except (ValueError, ZeroDivisionError):
        return False
    if read is None:
        return fl.is_nan(fmt, bits)
    return read == bits
