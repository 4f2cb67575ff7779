"""The exceptions the package raises.

Every exception of the package is a LibcallError. A request that libcall
answers with an error document raises CallFailed; the session's process
ending (a crash, an exit of the called code, a host that closed it) raises
SessionEnded; a program that cannot be found raises ProgramNotFound.
"""

from __future__ import annotations

import re
from typing import Any, List, Optional

__all__ = ["LibcallError", "ProgramNotFound", "CallFailed", "SessionEnded"]


class LibcallError(Exception):
    """The base of every exception this package raises."""


class ProgramNotFound(LibcallError, FileNotFoundError):
    """The libcall program was not found; the message says where it was
    looked for."""


# A fault's place, as libcall names it at the start of its message:
# "args 2: ...", "parameter 1: callback 'f': ...", "declare: c: 1:14: ...".
_PLACE = re.compile(
    r"^(?:(?:(?:args|varargs|parameter|field) \d+|return_type|declare|c|"
    r"request|callback '[^']*'|\d+:\d+): )+")


class CallFailed(LibcallError):
    """libcall answered a request with an error document.

    `message` is the document's message as libcall wrote it; `place` is the
    part of it that names where the fault lies ("args 2", "declare: c:
    1:14"), or None when it names no place; `argument` is the position
    (from 1) of the argument at fault when the place is one ("args 2" is
    2), else None. The session goes on after it.
    """

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message
        found = _PLACE.match(message)
        self.place: Optional[str] = found.group(0)[:-2] if found else None
        argument = re.match(r"^(?:args|parameter) (\d+)", message)
        self.argument: Optional[int] = int(argument.group(1)) if argument \
            else None


# How much of the request an end names in its message (the request itself
# stays whole in `request`).
_SERVED_SHOWN = 300


class SessionEnded(LibcallError):
    """The session's process ended before it answered.

    `status` is its exit status, or None when a signal ended it; `signal`
    is that signal's name ("SIGSEGV"), or None; `error` is the message of
    the error document it wrote on standard error, if any (an exit of the
    called code, a callback whose host went away). `request` is the request
    it was serving, as the dict that was sent, or None (the message shows
    its first 300 characters); `answers` holds the
    results that came before it in the same map() or batch, in order.
    `restarted` tells that the session started a new process, declared
    again what was declared, and can be used on (its memory and lasting
    callbacks did not survive). `row` is the row (from 0) that a call in
    bulk had reached, when one was under way and the end tells it (a time
    limit's document does; a crash does through the shared channel), else
    None.
    """

    row: Optional[int] = None

    def __init__(self, status: Optional[int], signal: Optional[str],
                 error: Optional[str], request: Any = None,
                 answers: Optional[List[Any]] = None, restarted: bool = False):
        self.status = status
        self.signal = signal
        self.error = error
        self.request = request
        self.answers = list(answers or [])
        self.restarted = restarted
        super().__init__(self._describe())

    def _describe(self) -> str:
        how = (f"by {self.signal}" if self.signal is not None
               else f"with status {self.status}")
        text = f"the session's process ended {how}"
        if self.error is not None:
            text += f": {self.error}"
        if self.request is not None:
            served = repr(self.request)
            if len(served) > _SERVED_SHOWN:  # A call in bulk's rows, say.
                served = served[:_SERVED_SHOWN] + "..."
            text += f" (serving {served})"
        if self.restarted:
            text += ("; a new process was started and the declarations made "
                     "again: memory and lasting callbacks did not survive")
        return text

    def __str__(self) -> str:
        return self._describe()


class CallTimedOut(SessionEnded):
    """A request ran past its time limit, so the session's process ended
    (status 3) while native code ran: `limit` is the limit's seconds; as a
    SessionEnded, `restarted` tells whether the session went on in a new
    process."""

    def __init__(self, status: Optional[int], signal: Optional[str],
                 error: Optional[str], request: Any = None,
                 answers: Optional[List[Any]] = None, restarted: bool = False):
        super().__init__(status, signal, error, request, answers, restarted)
        found = re.search(r"time limit of ([0-9.e+-]+) s", error or "")
        try:
            self.limit: Optional[float] = float(found.group(1)) \
                if found else None
        except ValueError:
            self.limit = None
