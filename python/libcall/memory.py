"""Memory in the session's process, reached by address.

Session.alloc() gives room that the session holds until it is freed;
Session.at() views memory that native code owns (a pointer it returned).
Either is a Memory: its `address` is an int, and it is passed wherever a
function takes an address. Memory that alloc() made in the region the
shared channel shares with the process is a buffer too (in_place): the
buffer protocol gives its bytes where they lie (memoryview(m),
numpy.frombuffer(m)), as an array of its C type, and read(), write() and
bytes(m) go through them without a request.
"""

from __future__ import annotations

import array
import base64
import ctypes
from typing import Any, Dict, Iterable, List, Optional, Protocol

from .errors import CallFailed, LibcallError
from .native_types import ctype_of, for_typecode, kind_of_type, typecode_of
from .shapes import RAW_TYPES, Shapes, Struct

__all__ = ["Memory", "MemorySession", "in_place", "size_of", "read_many"]

# The reads of one request at most.
_READS = 1 << 20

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

    def view(self) -> memoryview:
        """Its bytes where they lie, as items of its C type in the machine's
        own format ('d', 'i', ...; bytes for a structure): for memory that
        alloc() made in the region the shared channel shares. Raises
        LibcallError for other memory, which read() and write() reach."""
        raise LibcallError(f"{self!r} lies in no memory shared with this "
                           "host: read() and write() reach it")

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


class _InPlace(Memory):
    """Memory in the region shared with the process: a ctypes array over
    its bytes (the classes in_place makes derive from this and one of
    those), read and written where it lies. After a restart or a free the
    bytes are no longer the session's: read() and write() refuse them, the
    buffer does not know."""

    __hash__ = object.__hash__
    __eq__ = object.__eq__

    def _typed(self) -> Optional[memoryview]:
        """Its bytes as items of its type, where its type is a number."""
        kind = kind_of_type(self.data_type)
        if kind is None:
            return None
        letter = typecode_of(kind) if kind[0] in "iuf" else (
            "?" if kind[0] == "?" else "c")
        return memoryview(self).cast("B").cast(letter)

    def view(self) -> memoryview:
        self._check()
        typed = self._typed()
        return typed if typed is not None else memoryview(self).cast("B")

    def read(self) -> Any:
        self._check()
        if self._is_bytes():
            return bytes(memoryview(self).cast("B"))
        typed = self._typed()
        if typed is None or typed.format == "c":
            return super().read()
        return typed.tolist() if self.count is not None else typed[0]

    def write(self, value: Any) -> None:
        self._check()
        raw = memoryview(self).cast("B")
        if self._is_bytes() and isinstance(value, (bytes, bytearray,
                                                   memoryview)):
            data = memoryview(value).cast("B")
            if len(data) > self.count:
                raise LibcallError(f"{len(data)} bytes do not fit in {self!r}")
            raw[:len(data)] = data
            raw[len(data):] = bytes(len(raw) - len(data))
            return
        typed = self._typed()
        if typed is not None and typed.format in "bBhHiIlLqQfd" and \
                self.count is not None and isinstance(value, (list, tuple)) \
                and len(value) <= self.count:
            try:
                values = array.array(typed.format,
                                     for_typecode(typed.format, value))
            except (TypeError, ValueError, OverflowError):
                pass  # The request tells what does not convert.
            else:
                typed[:len(values)] = values
                raw[len(values) * typed.itemsize:] = bytes(
                    len(raw) - len(values) * typed.itemsize)
                return
        super().write(value)

    def __bytes__(self) -> bytes:
        self._check()
        return bytes(memoryview(self).cast("B"))


_classes: Dict[Any, type] = {}


def size_of(session: MemorySession, data_type: Any,
            count: Optional[int]) -> int:
    """The bytes of `count` values of `data_type` (one when None)."""
    ctype = ctype_of(type_name(data_type))
    one = ctypes.sizeof(ctype) if ctype is not None else \
        session.layout(data_type)["size"]
    return one * (1 if count is None else count)


def in_place(session: MemorySession, address: int, data_type: Any,
             count: Optional[int], view: memoryview) -> Memory:
    """The Memory that alloc() gave at `address`, whose bytes lie in `view`
    (the region's, in this host): a buffer of its C type (bytes for a
    structure)."""
    ctype = ctype_of(type_name(data_type))
    if ctype is None:
        ctype, length = ctypes.c_ubyte, view.nbytes
    else:
        length = view.nbytes // ctypes.sizeof(ctype)
    cls = _classes.get((ctype, length))
    if cls is None:
        cls = type("Memory", (_InPlace, ctype * length), {})
        _classes[(ctype, length)] = cls
    made = cls.from_buffer(view)
    Memory.__init__(made, session, address, data_type, count, owned=True)
    return made


def read_many(session: MemorySession, places: Iterable[Any]) -> List[Any]:
    """The values at `places` (each a Memory, or an (address, data_type,
    count) tuple), read in one request as Memory.read reads each."""
    reads = []
    for number, place in enumerate(places, 1):
        if isinstance(place, Memory):
            place._check()
            reads.append(place)
            continue
        try:
            parts = tuple(place)
        except TypeError:
            parts = ()
        address, data_type, count = (parts + (None,))[:3] \
            if 2 <= len(parts) <= 3 else (None, None, None)
        if type(address) is not int:
            raise TypeError(f"reads {number}: a place is a Memory or an "
                            f"(address, data_type, count) tuple, not "
                            f"{place!r}")
        reads.append(Memory(session, address, data_type, count,
                            owned=False))
    values: List[Any] = []
    for start in range(0, len(reads), _READS):
        some = reads[start:start + _READS]
        asked = []
        for memory in some:
            if memory._is_bytes():
                description = {"data_type": "unsigned char",
                               "count": memory.count, "encoding": "base64"}
            else:
                description = memory._description()
            asked.append({"read": memory.address, "as": description})
        try:
            answer = session._memory_request({"reads": asked})
        except CallFailed as fault:
            raise _renumbered(fault, start) from None
        for memory, value in zip(some, answer):
            if memory._is_bytes():
                values.append(base64.b64decode(value))
                continue
            decoder = session._shapes.coders(memory._description())[1]
            values.append(decoder(value) if decoder is not None else value)
    return values


def _renumbered(fault: CallFailed, start: int) -> CallFailed:
    """A fault of the reads of a request after the first, numbered from the
    first read of all."""
    if start == 0:
        return fault
    head, _, rest = fault.message.partition(": ")
    words = head.split()
    if len(words) == 2 and words[0] == "reads" and words[1].isdigit():
        return CallFailed(f"reads {int(words[1]) + start}: {rest}")
    return fault
