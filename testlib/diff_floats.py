"""The floating formats C has here, as bit patterns: libcall's exact texts
made from bits and read back to bits, a decimal text read to the bits of
the nearest value, and random values that lean on the edges (subnormals,
infinities, NaNs with payloads, signed zeros)."""

from fractions import Fraction


class Format:
    """An IEEE-style binary format. For x87's 80-bit format the integer bit
    is stored (explicit), and only the 10 significant bytes are counted."""

    def __init__(self, name, exp_bits, frac_bits, explicit, nbytes):
        self.name = name
        self.exp_bits = exp_bits
        self.frac_bits = frac_bits  # stored fraction bits, the integer bit too if explicit
        self.explicit = explicit
        self.nbytes = nbytes
        self.precision = frac_bits if explicit else frac_bits + 1
        self.bias = (1 << (exp_bits - 1)) - 1
        self.exp_max = (1 << exp_bits) - 1
        self.sign_shift = exp_bits + frac_bits

    def fields(self, bits):
        sign = bits >> self.sign_shift & 1
        exp = bits >> self.frac_bits & self.exp_max
        frac = bits & ((1 << self.frac_bits) - 1)
        return sign, exp, frac

    def make(self, sign, exp, frac):
        return sign << self.sign_shift | exp << self.frac_bits | frac

    def quiet_bit(self):
        return 1 << (self.precision - 2)


F32 = Format("float", 8, 23, False, 4)
F64 = Format("double", 11, 52, False, 8)
X87 = Format("x87", 15, 64, True, 10)
QUAD = Format("quad", 15, 112, False, 16)


def _hex_of(m, k):
    """The normalised hexadecimal text of m * 2**k, m > 0."""
    n = m.bit_length() - 1
    rest = m - (1 << n)
    digits = (n + 3) // 4
    rest <<= 4 * digits - n
    frac = ("%0*x" % (digits, rest)).rstrip("0") if digits else ""
    return "0x1%sp%+d" % ("." + frac if frac else "", k + n)


def _nan_payload(fmt, frac):
    """(quiet, payload) of a NaN's stored fraction (x87's integer bit dropped)."""
    quiet = bool(frac & fmt.quiet_bit())
    payload = frac & (fmt.quiet_bit() - 1)
    return quiet, payload


def is_nan(fmt, bits):
    sign, exp, frac = fmt.fields(bits)
    if fmt.explicit:
        frac &= (1 << 63) - 1
    return exp == fmt.exp_max and frac != 0


def to_text(fmt, bits):
    """libcall's exact text of these bits."""
    sign, exp, frac = fmt.fields(bits)
    minus = "-" if sign else ""
    if exp == fmt.exp_max:
        if fmt.explicit:
            frac &= (1 << 63) - 1
        if frac == 0:
            return minus + "inf"
        quiet, payload = _nan_payload(fmt, frac)
        if quiet:
            return minus + ("nan(0x%x)" % payload if payload else "nan")
        return minus + "snan(0x%x)" % payload
    if exp == 0 and frac == 0:
        return minus + "0x0p+0"
    if fmt.explicit:
        m, k = frac, max(exp, 1) - fmt.bias - 63
    elif exp == 0:
        m, k = frac, 1 - fmt.bias - fmt.frac_bits
    else:
        m, k = frac | 1 << fmt.frac_bits, exp - fmt.bias - fmt.frac_bits
    return minus + _hex_of(m, k)


def encode(fmt, sign, x):
    """The bits of the value nearest x >= 0 (a Fraction), ties to even."""
    if x == 0:
        return fmt.make(sign, 0, 0)
    p = fmt.precision
    emin = 1 - fmt.bias
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    q = max(e, emin) - (p - 1)
    scaled = x / Fraction(2) ** q
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and m & 1):
        m += 1
    if m == 1 << p:
        m >>= 1
        q += 1
    if m < 1 << (p - 1):  # subnormal
        biased = 0
    else:
        biased = q + (p - 1) + fmt.bias
    if biased >= fmt.exp_max:
        return infinity(fmt, sign)
    frac = m if fmt.explicit else m & ((1 << fmt.frac_bits) - 1)
    return fmt.make(sign, biased, frac)


def infinity(fmt, sign):
    return fmt.make(sign, fmt.exp_max, 1 << 63 if fmt.explicit else 0)


def nan(fmt, sign, quiet, payload):
    frac = payload | (fmt.quiet_bit() if quiet else 0)
    if fmt.explicit:
        frac |= 1 << 63
    return fmt.make(sign, fmt.exp_max, frac)


def parse_exact(fmt, text):
    """The bits an exact text gives; ValueError if it is not exact in fmt."""
    t = text
    sign = 0
    if t.startswith("-"):
        sign, t = 1, t[1:]
    if t == "inf":
        return infinity(fmt, sign)
    if t == "nan":
        return nan(fmt, sign, True, 0)
    for prefix, quiet in (("nan(", True), ("snan(", False)):
        if t.startswith(prefix) and t.endswith(")"):
            return nan(fmt, sign, quiet, int(t[len(prefix):-1], 16))
    if not t.startswith("0x") or "p" not in t:
        raise ValueError("not an exact text: %r" % text)
    mant, _, exp = t[2:].partition("p")
    whole, _, frac = mant.partition(".")
    value = Fraction(int(whole + frac, 16), 16 ** len(frac)) * Fraction(2) ** int(exp)
    bits = encode(fmt, sign, value)
    if value_of(fmt, bits) != value:
        raise ValueError("%r is not exact as %s" % (text, fmt.name))
    return bits


def value_of(fmt, bits):
    """The exact magnitude of finite bits, as a Fraction."""
    sign, exp, frac = fmt.fields(bits)
    if fmt.explicit:
        return frac * Fraction(2) ** (max(exp, 1) - fmt.bias - 63)
    if exp == 0:
        return frac * Fraction(2) ** (1 - fmt.bias - fmt.frac_bits)
    return (frac | 1 << fmt.frac_bits) * Fraction(2) ** (exp - fmt.bias - fmt.frac_bits)


def parse_decimal(fmt, text):
    """The bits a decimal text (libcall's shortest form) reads back to; None
    for NaN, which carries no sign or payload there."""
    t = str(text)
    if t == "NaN":
        return None
    sign = 1 if t.startswith("-") else 0
    t = t.lstrip("-")
    if t == "Infinity":
        return infinity(fmt, sign)
    return encode(fmt, sign, Fraction(t))


def random_bits(fmt, rng):
    """Random bits, leaning on the edges."""
    sign = rng.getrandbits(1)
    kind = rng.choice(["normal", "normal", "normal", "small", "small", "sub",
                       "zero", "inf", "qnan", "snan", "max", "minnorm"])
    int_bit = 1 << 63 if fmt.explicit else 0
    frac_mask = (1 << (fmt.precision - 1)) - 1
    if kind == "normal":
        return fmt.make(sign, rng.randint(1, fmt.exp_max - 1), int_bit | rng.getrandbits(fmt.precision - 1))
    if kind == "small":
        value = Fraction(rng.randint(1, 4096), 1 << rng.randint(0, 10))
        return encode(fmt, sign, value)
    if kind == "sub":
        return fmt.make(sign, 0, rng.randint(1, frac_mask))
    if kind == "zero":
        return fmt.make(sign, 0, 0)
    if kind == "inf":
        return infinity(fmt, sign)
    if kind == "qnan":
        return nan(fmt, sign, True, rng.getrandbits(fmt.precision - 2) if rng.random() < 0.7 else 0)
    if kind == "snan":
        return nan(fmt, sign, False, rng.randint(1, fmt.quiet_bit() - 1))
    if kind == "max":
        return fmt.make(sign, fmt.exp_max - 1, int_bit | frac_mask)
    return fmt.make(sign, 1, int_bit)
