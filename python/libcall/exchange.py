"""What the lines of a conversation with a session's process say, apart
from who says them: the request a line carried, a line too long to send,
the answers after which the process ends, a callback's value as its line
is answered, what a callback raised between calls told as Python tells an
exception nobody catches, and the row an end in bulk reached.
"""

from __future__ import annotations

import re
import sys
import traceback
from typing import Any, Callable, List, Optional, Protocol, Tuple

from .containment import LIMIT_REACHED, TIME_LIMIT
from .errors import CallFailed
from .wire import loads

__all__ = ["ENDED_BY_CALLED_CODE", "ENDING", "MAX_LINE", "Converter",
           "request_of", "too_long", "returned_or_raise", "report",
           "row_reached"]

# How libcall's answer begins when the called code ended the process.
ENDED_BY_CALLED_CODE = "the called code ended the process"
# The answers after which the process ends: the called code's exit, or a
# limit reached.
ENDING = (ENDED_BY_CALLED_CODE, TIME_LIMIT) + LIMIT_REACHED
# The longest request line a session reads, its line feed included.
MAX_LINE = 64 << 20


class Converter(Protocol):
    """How a callback's values convert (callbacks.Signature is one)."""

    def arguments(self, values: List[Any]) -> List[Any]:
        """The Python arguments for the values of a callback line."""

    def returned(self, value: Any) -> Any:
        """What the line is answered with, for what the callable
        returned."""


def request_of(line: bytes) -> Any:
    """The request a line carried, as the dict that was sent."""
    try:
        request = loads(line.rstrip(b"\n"))
    except ValueError:
        return line
    if isinstance(request, dict):
        request.pop("tag", None)
        request.pop("in", None)
    return request


def too_long(line: bytes) -> None:
    """Raises CallFailed, as libcall would answer, for a line it would not
    read whole."""
    if len(line) > MAX_LINE:
        raise CallFailed(f"the request line is longer than {MAX_LINE} bytes")


def returned_or_raise(signature: Optional[Converter],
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


def row_reached(progress: Optional[Tuple[int, int]],
                 said: Optional[str]) -> Optional[int]:
    """The row (from 0) that a call in bulk had reached at the end: as the
    channel tells it, or the document ("(at row 4 of 10)", from 1)."""
    if progress is not None:
        return progress[0]
    found = re.search(r"\(at row (\d+) of \d+\)", said or "")
    return int(found.group(1)) - 1 if found else None
