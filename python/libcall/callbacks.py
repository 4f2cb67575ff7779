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

import sys
import traceback
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional

from .shapes import address

if TYPE_CHECKING:
    from .session import Session

__all__ = ["Callback", "Signature"]


class Signature:
    """A callback's signature as libcall reads it ({"params": [...],
    "return_type": ...}), with the conversions of its values."""

    def __init__(self, session: "Session", function: Dict[str, Any]):
        self.function = function
        shapes = session._shapes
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


class Callback:
    """A callback that lives until free() or the end of its session.

    `address` is its C function pointer, an int: pass the Callback itself
    where a declared function takes a function pointer, or where it takes
    an address (it is then its address). `function` is the signature it
    was read as. The callable may be called on any thread of the library;
    its calls are served one at a time, by whichever thread of the host is
    reading from the session then (between calls, a thread of the
    session's own)."""

    def __init__(self, session: "Session", name: str, address: int,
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


def returned_or_raise(signature: Optional[Signature],
                      function: Callable[..., Any], values: List[Any]) -> Any:
    """Calls `function` with the line's values, converted as `signature`
    says (as they are without one); the value to answer with."""
    if signature is None:
        return function(*values)
    return signature.returned(function(*signature.arguments(values)))


def report(raised: BaseException) -> None:
    """What a callback raised where no call fails for it (one called between
    calls): told as Python tells an exception nobody catches, through
    sys.unraisablehook when the program set one of its own."""
    hook = getattr(sys, "unraisablehook", None)
    if hook is not None and hook is not getattr(sys, "__unraisablehook__",
                                                None):
        try:
            hook(_Unraisable(raised))
            return
        except Exception:  # A hook that cannot take it: told below.
            pass
    print("Exception in a libcall callback called between calls:",
          file=sys.stderr)
    traceback.print_exception(type(raised), raised, raised.__traceback__)


class _Unraisable:
    """What sys.unraisablehook is given."""

    def __init__(self, raised: BaseException):
        self.exc_type = type(raised)
        self.exc_value = raised
        self.exc_traceback = raised.__traceback__
        self.err_msg = "Exception in a libcall callback called between calls"
        self.object = None
