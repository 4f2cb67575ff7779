"""What contains a session's native code: a time limit on its requests,
resource limits and a sandbox, as the program's command line takes them,
and the errors whose documents say that a limit ended the process.
"""

from __future__ import annotations

import contextlib
import json
import threading
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Union

__all__ = ["Sandbox", "Limits", "command_options", "time_limit",
           "current_time_limit", "TIME_LIMIT", "LIMIT_REACHED"]

# The beginnings of the error documents of a process a limit ended.
TIME_LIMIT = "the call ran past its time limit of "
LIMIT_REACHED = ("the CPU time limit of ", "the file size limit of ")


@dataclass(frozen=True)
class Sandbox:
    """What the native code may reach, for the session's whole life.

    `network`: Internet sockets at all (local sockets always); `read`: the
    paths it may read, with what is below them (None: everything it could
    read before; the libraries declared later, and what they load, must be
    among them); `write`: the paths it may create and write below (none by
    default: only the descriptors it was given); `exec`: whether it may
    start programs; `fork`: whether it may make processes (threads are
    always allowed). Signals and tracing never reach another process.
    """

    network: bool = False
    read: Optional[Sequence[str]] = None
    write: Sequence[str] = ()
    exec: bool = False
    fork: bool = False

    def policy(self) -> str:
        """The policy as `--sandbox` takes it."""
        policy: Dict[str, Any] = {
            "network": self.network, "exec": self.exec, "fork": self.fork,
            "write": [str(p) for p in self.write]}
        if self.read is not None:
            policy["read"] = [str(p) for p in self.read]
        return json.dumps(policy)


@dataclass(frozen=True)
class Limits:
    """Resource limits of the process, each set only when given: `memory`
    (bytes of address space), `cpu` (seconds of processor time), `files`
    (open descriptors), `fsize` (bytes a file may grow to), `core` (bytes
    of a core dump). Native code meets the memory and files limits as
    failed requests of its own (malloc answering NULL), which it handles;
    the CPU and file size limits end the process, and the call raises
    SessionEnded saying which."""

    memory: Optional[int] = None
    cpu: Optional[int] = None
    files: Optional[int] = None
    fsize: Optional[int] = None
    core: Optional[int] = None

    def option(self) -> str:
        """The limits as `--ulimit` takes them."""
        given = {name: getattr(self, name)
                 for name in ("memory", "cpu", "files", "fsize", "core")}
        return ",".join(f"{name}={int(value)}" for name, value in given.items()
                        if value is not None)


def command_options(timeout: Optional[float],
                    limits: Union[Limits, Mapping[str, int], None],
                    sandbox: Optional[Sandbox]) -> List[str]:
    """The program's options for a session so contained. Raises ValueError
    for a time limit that is not a positive number, TypeError for limits
    that are none."""
    options: List[str] = []
    if timeout is not None:
        options += ["--timeout", seconds_text(timeout)]
    if limits is not None:
        if isinstance(limits, Mapping):
            limits = Limits(**limits)
        text = limits.option()
        if text:
            options += ["--ulimit", text]
    if sandbox is not None:
        options += ["--sandbox", sandbox.policy()]
    return options


def seconds_text(seconds: float) -> str:
    """`seconds` as a JSON number; ValueError when it is not positive."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) \
            or not seconds > 0:
        raise ValueError(f"a time limit is a positive number of seconds, "
                         f"not {seconds!r}")
    return json.dumps(seconds)


_local = threading.local()


@contextlib.contextmanager
def time_limit(seconds: float) -> Iterator[None]:
    """Within it, each request this thread makes may take `seconds` (the
    time the host takes to answer its callbacks not counted); one past it
    ends the session's process and raises CallTimedOut."""
    text = seconds_text(seconds).encode()
    before = getattr(_local, "limit", None)
    _local.limit = text
    try:
        yield
    finally:
        _local.limit = before


def current_time_limit() -> Optional[bytes]:
    """The time limit of this thread's requests, as the request's member
    takes it, or None."""
    return getattr(_local, "limit", None)
