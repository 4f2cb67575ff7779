"""Memory in the session's process, reached by address.

Session.alloc() gives room that the session holds until it is freed;
Session.at() views memory that native code owns (a pointer it returned).
Either is a Memory: its `address` is an int, and it is passed wherever a
function takes an address.
"""

from __future__ import annotations

import base64
from typing import Any, Dict, Optional, Protocol

from .errors import LibcallError
from .shapes import RAW_TYPES, Shapes, Struct

__all__ = ["Memory", "MemorySession"]

# Bytes read or written a request at most: libcall's counted values of one
# request are at most this many.
_PIECE = 1 << 20


def type_name(data_type: Any) -> Any:
    """A data_type as libcall takes it: a structure class stands for its
    type name."""
    if isinstance(data_type, type) and issubclass(data_type, Struct):
        return data_type._type_name_
    return data_type


class MemorySession(Protocol):
    """What Memory asks of the session that gave it (a Session)."""

    _shapes: Shapes  # The session's structure classes.

    @property
    def _generation(self) -> int:
        """The session's process, one more at each restart."""

    def _check_alive(self, generation: int, what: str) -> None:
        """Raises LibcallError unless the process of `generation` runs."""

    def _memory_request(self, message: Dict[str, Any]) -> Any:
        """The result of a read, write or free request (a dict)."""

    def layout(self, data_type: Any) -> Dict[str, Any]:
        """{"size", "align"} of a type, and a structure's "fields"."""


class Memory:
    """Room at `address` holding `count` values of `data_type` (one value
    when `count` is None).

    read() gives the values as the type says (bytes for the byte types and
    for char, a list for a count of others, an instance of a structure's
    class); write() writes them; bytes(memory) gives its raw bytes; field()
    views one field of a structure. free() gives back what alloc() gave.
    Memory of a session whose process ended is gone: using it raises
    LibcallError.
    """

    def __init__(self, session: MemorySession, address: int, data_type: Any,
                 count: Optional[int], owned: bool):
        self._session = session
        self.address = address
        self.data_type = type_name(data_type)
        self.count = count
        self.owned = owned
        self.freed = False
        self._generation = session._generation

    _is_address_ = True  # Passed as its address for a pointer.

    def __index__(self) -> int:
        self._check()
        return self.address

    __int__ = __index__

    def __repr__(self) -> str:
        count = "" if self.count is None else f"[{self.count}]"
        state = " (freed)" if self.freed else ""
        return (f"<libcall.Memory {self.data_type!r}{count} at "
                f"{self.address:#x}{state}>")

    def _check(self) -> None:
        self._session._check_alive(self._generation, "memory")
        if self.freed:
            raise LibcallError(f"{self!r} was freed")

    def _description(self, **extra: Any) -> Dict[str, Any]:
        description: Dict[str, Any] = {"data_type": self.data_type}
        if self.count is not None:
            description["count"] = self.count
        description.update(extra)
        return description

    @property
    def size(self) -> int:
        """Its size in bytes, as the platform's C compiler lays it out."""
        return self._session.layout(self.data_type)["size"] * (
            1 if self.count is None else self.count)

    def _bytes_at(self, address: int, count: int) -> bytes:
        """`count` bytes from `address`, a request for each piece."""
        pieces = []
        for start in range(0, count, _PIECE) or [0]:
            length = min(_PIECE, count - start)
            pieces.append(base64.b64decode(self._session._memory_request(
                {"read": address + start,
                 "as": {"data_type": "unsigned char", "count": length,
                        "encoding": "base64"}})))
        return b"".join(pieces)

    def _is_bytes(self) -> bool:
        return self.count is not None and self.data_type in RAW_TYPES

    def read(self) -> Any:
        """Its values: one, or `count` of them; bytes for a count of the byte
        types or char; an instance for a structure."""
        self._check()
        if self._is_bytes():
            return self._bytes_at(self.address, self.count)
        description = self._description()
        value = self._session._memory_request(
            {"read": self.address, "as": description})
        decoder = self._session._shapes.coders(description)[1]
        return decoder(value) if decoder is not None else value

    def read_text(self) -> str:
        """The NUL-terminated text that starts at its address (its invalid
        UTF-8 bytes as lone surrogates, as everywhere)."""
        self._check()
        return self._session._memory_request(
            {"read": self.address, "as": {"data_type": "char",
                                          "is_text": True}})

    def write(self, value: Any) -> None:
        """Writes `value` as a box of its type and count takes it (the rest
        of a count zeroed): bytes for the byte types and char, a str for a
        char text, a list, a structure's instance or dict."""
        self._check()
        if self._is_bytes() and isinstance(value, (bytes, bytearray,
                                                   memoryview)):
            data = bytes(value)
            if len(data) > self.count:
                raise LibcallError(f"{len(data)} bytes do not fit in {self!r}")
            for start in range(0, self.count, _PIECE) or [0]:
                length = min(_PIECE, self.count - start)
                self._session._memory_request(
                    {"write": self.address + start,
                     "as": {"data_type": "unsigned char", "count": length,
                            "encoding": "base64",
                            "value": base64.b64encode(
                                data[start:start + length]).decode("ascii")}})
            return
        description = self._description()
        encoder = self._session._shapes.coders(description)[0]
        description["value"] = encoder(value) if encoder is not None \
            else value
        self._session._memory_request({"write": self.address,
                                       "as": description})

    def __bytes__(self) -> bytes:
        self._check()
        return self._bytes_at(self.address, self.size)

    def field(self, name: str) -> "Memory":
        """A view of the field `name` of the structure at its address."""
        self._check()
        for field in self._session.layout(self.data_type).get("fields", []):
            if field["name"] == name:
                return Memory(self._session, self.address + field["offset"],
                              self._field_type(name), field.get("count"),
                              owned=False)
        raise KeyError(f"{self.data_type!r} has no field {name!r}")

    def _field_type(self, name: str) -> Any:
        cls = self._session._shapes.class_of(self.data_type)
        for field in getattr(cls, "_description_", ()):
            if field["name"] == name:
                return field["data_type"]
        raise KeyError(name)

    def free(self) -> None:
        """Gives back room that alloc() gave; freeing it twice is allowed
        and does nothing. Raises LibcallError for a view of memory that
        native code owns."""
        if self.freed:
            return
        if not self.owned:
            raise LibcallError(f"{self!r} is not the session's to free")
        self._check()
        self._session._memory_request({"free": self.address})
        self.freed = True
