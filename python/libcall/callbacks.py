"""Python callables that native code calls back.

A callable passed where C takes a function pointer serves the call it is
passed to: libcall makes a C function for the request, and each time native
code calls it, a callback line reaches the session, whose arguments the
callable gets (read as the signature says) and whose return it answers. A
Callback, made by Session.callback(), lives until it is freed: native code
may keep it and call it during any later call, or between calls, on any
thread.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, List, Protocol

from .shapes import Shapes, address

__all__ = ["Callback", "Signature", "CallbackSession"]


class Signature:
    """A callback's signature as libcall reads it ({"params": [...],
    "return_type": ...}), with the conversions of its values."""

    def __init__(self, shapes: Shapes, function: Dict[str, Any]):
        """`shapes` are the session's structure classes."""
        self.function = function
        self._decoders = [shapes.coders(p)[1] for p in function["params"]]
        result = function["return_type"]
        self._void = result == ""
        # A pointer a callback returns is an address, as libcall takes it.
        self._encoder = (None if self._void else
                         address if result.get("is_pointer") else
                         shapes.coders(result)[0])

    def arguments(self, values: List[Any]) -> List[Any]:
        """The Python arguments for the values of a callback line."""
        return [decoder(v) if decoder is not None else v
                for decoder, v in zip(self._decoders, values)]

    def returned(self, value: Any) -> Any:
        """What the callback's line is answered with, for `value`, what the
        Python callable returned."""
        if self._void:
            return None
        # An address's encoder takes memory and callbacks as theirs.
        return self._encoder(value) if self._encoder is not None else value


class CallbackSession(Protocol):
    """What a Callback asks of the session that made it (a Session)."""

    @property
    def _generation(self) -> int:
        """The session's process, one more at each restart."""

    def _check_alive(self, generation: int, what: str) -> None:
        """Raises LibcallError unless the process of `generation` runs."""

    def _free_callback(self, callback: "Callback") -> None:
        """Undeclares `callback` and marks it freed."""


class Callback:
    """A callback that lives until free() or the end of its session.

    `address` is its C function pointer, an int: pass the Callback itself
    where a declared function takes a function pointer, or where it takes
    an address (it is then its address). `function` is the signature it
    was read as. The callable may be called on any thread of the library;
    its calls are served one at a time, by whichever thread of the host is
    reading from the session then (between calls, a thread of the
    session's own)."""

    def __init__(self, session: CallbackSession, name: str, address: int,
                 signature: Signature, function: Callable[..., Any]):
        self._session = session
        self.name = name
        self.address = address
        self.signature = signature
        self.callable = function
        self._generation = session._generation
        self.freed = False

    _is_address_ = True  # Passed as its address for a pointer.

    def __index__(self) -> int:
        self._session._check_alive(self._generation, "callback")
        return self.address

    def free(self) -> None:
        """Gives the callback back: native code that calls it after ends the
        session. Raises CallFailed while a call of it is being answered."""
        if self.freed:
            return
        self._session._free_callback(self)

    def __repr__(self) -> str:
        state = " (freed)" if self.freed else ""
        return f"<libcall.Callback {self.name!r} at {self.address:#x}{state}>"


def describe(callable_: Callable[..., Any]) -> str:
    """A short name for a callable, for the names of its callbacks."""
    name = getattr(callable_, "__name__", "callback")
    cleaned = "".join(c if c.isalnum() or c == "_" else "_" for c in name)
    return cleaned or "callback"

