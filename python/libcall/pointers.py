"""A declared function's pointer arguments, as C means them.

A pointer parameter takes None for the null pointer; a Memory, a Callback,
or an int where the pointer's values are no numbers, for an address passed
as it is; or a value copied
in for the call: a str for a text, bytes (or a bytearray, any buffer) for
bytes, a list for an array, a structure instance for a structure, a number
for a box of one. What libcall reports after the call (the parameters that
are not const) comes back as the call's outputs; a bytearray and a
structure instance given are updated in place too, as ctypes' buffers
are. An output parameter left out of the call gets a box of its own, at
zero.
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple

from .shapes import Shapes, Struct

__all__ = ["Pointer", "LEFT_OUT", "is_pointer"]

# The argument of an output parameter that the call left out: a box of its
# own, at zero (libcall's null there).
LEFT_OUT = object()


def is_pointer(description: Dict[str, Any]) -> bool:
    """Whether a parameter's description is a pointer's: a text, a box, a
    counted box or buffer, a pointer to void."""
    return bool(description.get("is_pointer")) or \
        description.get("data_type") == "char"


class Pointer:
    """How one pointer parameter's arguments travel, and what comes back."""

    __slots__ = ("reported", "record", "scalar_box", "void", "text",
                 "null_is_box", "encoder", "decoder")

    def __init__(self, description: Dict[str, Any], shapes: Shapes):
        data_type = description.get("data_type")
        counted = "count" in description
        self.text = not description.get("is_pointer")  # A char by value.
        self.void = data_type == "void"
        self.record = shapes.class_of(data_type) is not None or (
            isinstance(data_type, dict) and "union" in data_type)
        # A box of one scalar takes a number as its value.
        self.scalar_box = (not self.text and not self.void and not counted
                           and not self.record)
        self.reported = bool(description.get("is_pointer")) and \
            description.get("is_in") is False
        # An output box of a size it knows is its own at null; an explicit
        # address of 0 passes the null pointer there.
        self.null_is_box = self.reported and (
            not counted or description.get("count") is not None)
        self.encoder, self.decoder = shapes.coders(description)

    def wire(self, value: Any) -> Tuple[Any, bool]:
        """What travels for `value`, and whether it is an address (or the
        null pointer), which libcall passes as it is and reports nothing
        of. Raises TypeError for what the parameter cannot take."""
        if value is LEFT_OUT:
            return None, False
        if value is None:
            if not self.null_is_box:
                return None, True
            return (0 if self.record else {"address": 0}), True
        if getattr(type(value), "_is_address_", False):  # Memory, Callback.
            return self._address(value.__index__()), True
        if isinstance(value, int) and not isinstance(value, bool) and \
                not self.scalar_box:
            return value, True
        if self.void:
            raise TypeError("a pointer to void takes an address (a Memory, "
                            f"a Callback, an int) or None, not a "
                            f"{type(value).__name__}")
        encoder = self.encoder
        return (encoder(value) if encoder is not None else value), False

    def _address(self, address: int) -> Any:
        # A box of a scalar takes a number as its value.
        return {"address": address} if self.scalar_box else address

    def back(self, given: Any, reported: Any) -> Any:
        """The value reported for the argument `given`, as Python has it;
        a bytearray (or writable buffer) and a structure instance given are
        updated in place."""
        decoder = self.decoder
        value = decoder(reported) if decoder is not None else reported
        if isinstance(given, Struct) and isinstance(value, Struct) and \
                type(given) is type(value):
            for name in given._fields_:
                object.__setattr__(given, name, getattr(value, name))
            return given
        if isinstance(value, (bytes, bytearray)) and _writable(given):
            view = memoryview(given).cast("B")
            view[:len(value)] = value
        elif isinstance(value, str) and _writable(given):
            # A text buffer given as bytes: its text and NUL, as C left
            # them, as far as they fit.
            view = memoryview(given).cast("B")
            text = value.encode("utf-8", "surrogateescape") + b"\0"
            view[:min(len(text), len(view))] = text[:len(view)]
        return value


def _writable(value: Any) -> bool:
    if isinstance(value, bytearray):
        return True
    if isinstance(value, memoryview):
        return not value.readonly
    return False


def wire_many(pointers: Dict[int, Pointer], values: list
              ) -> Optional[list]:
    """Turns the arguments of `values` that `pointers` has (by index) into
    what travels, in place; the reported ones' (index, given) in order,
    those given an address left out, or None when none is reported."""
    given = None
    for index, pointer in pointers.items():
        value = values[index]
        values[index], borrowed = pointer.wire(value)
        if pointer.reported and not borrowed:
            if given is None:
                given = []
            given.append((index, value))
    return given
