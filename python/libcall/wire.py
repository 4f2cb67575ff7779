"""Lines of JSON as libcall reads and writes them, made and read quickly:
answers are ASCII, one object a line; values are written with the
standard library's encoder, made once rather than at every call. The
package's own values travel as they say: a WireValue (a structure
instance) as what its _to_wire() gives."""

from __future__ import annotations

import json
import json.encoder
from typing import Any, Callable

__all__ = ["dumps", "loads", "WireValue"]


class WireValue:
    """The base of the package's values that travel as what _to_wire()
    gives where they stand alone (shapes.Struct, a structure as its
    object)."""

    __slots__ = ()

    def _to_wire(self) -> Any:
        raise NotImplementedError


def wire_default(value: Any) -> Any:
    """For json.dumps: what a value of this package's own kinds travels as
    where it stands alone (a structure as its object). Raises TypeError
    for memory or a callback where no address is taken, and for any other
    kind."""
    if isinstance(value, WireValue):
        return value._to_wire()
    if getattr(value, "__index__", None) is not None:
        raise TypeError(f"a {type(value).__name__} is an address: its "
                        "parameter must be declared as a pointer the call "
                        "passes as an address (void *)")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).decode("utf-8", "surrogateescape")
    raise TypeError(f"a {type(value).__name__} cannot be passed to C")


def _make_dumps() -> Callable[[Any], str]:
    make = getattr(json.encoder, "c_make_encoder", None)
    if make is None:  # An interpreter without the C encoder.
        return json.JSONEncoder(default=wire_default).encode
    encode = make(None, wire_default, json.encoder.encode_basestring_ascii,
                  None, ": ", ", ", False, False, True)

    def dumps(value: Any) -> str:
        if isinstance(value, str):
            return json.encoder.encode_basestring_ascii(value)
        return "".join(encode(value, 0))
    return dumps


# The JSON text of a value (NaN and the infinities as libcall reads them),
# the package's own objects as they travel.
dumps = _make_dumps()

_scan = json.JSONDecoder().scan_once


def loads(line: bytes) -> Any:
    """The value of one line of libcall's output."""
    text = line.decode("utf-8", "surrogateescape")
    try:
        value, end = _scan(text, 0)
    except StopIteration:
        return json.loads(text)  # Which says what is wrong.
    if end != len(text):
        return json.loads(text)
    return value

