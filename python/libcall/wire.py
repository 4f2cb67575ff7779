"""Lines of JSON as libcall reads and writes them, made and read quickly:
answers are ASCII, one object a line; values are written with the
standard library's encoder, made once rather than at every call."""

from __future__ import annotations

import json
import json.encoder
from typing import Any, Callable

from .shapes import wire_default

__all__ = ["dumps", "loads"]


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
