"""The C number types as this machine lays them out, for values packed in
rows and viewed in place: each type's kind (a signed or an unsigned
integer, a float, a bool, a char) and size, the buffer formats that hold
it, and the ctypes type that views it. It imports nothing of the package.

A buffer matches a type when its items are of the type's kind and size in
the machine's own byte order: array('d') and a float64 numpy array both
hold doubles, array('l') holds int64_t here, whatever the format's letter.
"""

from __future__ import annotations

import array
import ctypes
import struct
import sys
from typing import Any, Dict, Optional, Tuple

__all__ = ["Kind", "kind_of_type", "kind_of_format", "ctype_of", "ADDRESS",
           "typecode_of", "new_array", "for_typecode"]

Kind = Tuple[str, int]  # ("i" signed, "u" unsigned, "f" float, "?" bool,
#                         "c" char; the size in bytes)

_C_TYPES: Dict[str, Any] = {
    "char": ctypes.c_char, "signed char": ctypes.c_byte,
    "unsigned char": ctypes.c_ubyte, "short": ctypes.c_short,
    "unsigned short": ctypes.c_ushort, "int": ctypes.c_int,
    "unsigned int": ctypes.c_uint, "long": ctypes.c_long,
    "unsigned long": ctypes.c_ulong, "long long": ctypes.c_longlong,
    "unsigned long long": ctypes.c_ulonglong, "float": ctypes.c_float,
    "double": ctypes.c_double, "bool": ctypes.c_bool,
    "int8_t": ctypes.c_int8, "uint8_t": ctypes.c_uint8,
    "int16_t": ctypes.c_int16, "uint16_t": ctypes.c_uint16,
    "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
    "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64,
    "size_t": ctypes.c_size_t, "ssize_t": ctypes.c_ssize_t,
    "intptr_t": ctypes.c_ssize_t, "uintptr_t": ctypes.c_size_t,
    "ptrdiff_t": ctypes.c_ssize_t,
}
_UNSIGNED = {"unsigned char", "unsigned short", "unsigned int",
             "unsigned long", "unsigned long long", "uint8_t", "uint16_t",
             "uint32_t", "uint64_t", "size_t", "uintptr_t"}
_FLOATS = {"float", "double"}

# An address, as a row holds it: an unsigned integer of a pointer's size.
ADDRESS: Kind = ("u", ctypes.sizeof(ctypes.c_void_p))

# The kind of each format letter (its size is the buffer's itemsize).
_FORMAT_KINDS = {**{c: "i" for c in "bhilqn"}, **{c: "u" for c in "BHILQNP"},
                 "f": "f", "d": "f", "e": "f", "?": "?", "c": "c"}
_NATIVE_ORDER = "<" if sys.byteorder == "little" else ">"


def kind_of_type(name: Any) -> Optional[Kind]:
    """The kind and size of the C number type `name`, or None for another
    type (a structure, long double, a wide or complex type)."""
    if not isinstance(name, str):
        return None
    ctype = _C_TYPES.get(name)
    if ctype is None:
        return None
    if name == "char":
        kind = "c"
    elif name == "bool":
        kind = "?"
    elif name in _FLOATS:
        kind = "f"
    elif name in _UNSIGNED:
        kind = "u"
    else:
        kind = "i"
    return kind, ctypes.sizeof(ctype)


def kind_of_format(format: str, itemsize: int) -> Optional[Kind]:
    """The kind of a buffer's items by its format and item size, or None for
    items of no one number (structures, the other byte order)."""
    if len(format) == 2 and format[0] in "@=" + _NATIVE_ORDER:
        format = format[1:]
    if len(format) != 1:
        return None
    kind = _FORMAT_KINDS.get(format)
    return None if kind is None else (kind, itemsize)


def ctype_of(name: Any) -> Any:
    """The ctypes type of the C number type `name`, or None."""
    return _C_TYPES.get(name) if isinstance(name, str) else None


# The array typecode for each kind, where array has one.
_TYPECODES: Dict[Kind, str] = {}
for _code in "bBhHiIlLqQfd":
    _TYPECODES.setdefault((_FORMAT_KINDS[_code], struct.calcsize(_code)),
                          _code)


def typecode_of(kind: Kind) -> Optional[str]:
    """The array.array typecode of items of `kind`, or None (bool, char)."""
    return _TYPECODES.get(kind)


def new_array(kind: Kind, count: int) -> Any:
    """Zeroed room for `count` items of `kind`: an array.array where one
    holds them, else a memoryview of a bytearray cast to them."""
    code = typecode_of(kind)
    if code is not None:
        made = array.array(code, bytes(count * kind[1]))
        return made
    return memoryview(bytearray(count * kind[1])).cast(
        "?" if kind[0] == "?" else "c")


def _float_of_int(value: int) -> Any:
    """The C float nearest to the integer `value`, ties to even, as C
    converts an integer: one rounding, where array('f') would round it to a
    double first. As it is when the float would overflow."""
    magnitude = abs(value)
    excess = magnitude.bit_length() - 24  # A float's significand.
    if excess <= 0:
        return value
    kept, dropped = divmod(magnitude, 1 << excess)
    half = 1 << (excess - 1)
    if dropped > half or (dropped == half and kept & 1):
        kept += 1
    try:
        rounded = float(kept << excess)  # Exact: 25 bits at most.
    except OverflowError:
        return value
    return -rounded if value < 0 else rounded


def for_typecode(code: str, values: Any) -> Any:
    """`values` (a sequence of numbers) as array.array(code, ...) takes
    them to hold what C would: for a float, each integer rounded once (see
    _float_of_int); for other codes, or where there are only floats, the
    values themselves."""
    if code != "f" or set(map(type, values)) <= {float}:
        return values
    return [_float_of_int(v) if type(v) is int else v for v in values]
