"""Which channel a session's lines travel through: the shared memory where
it can be had (the program takes it, the system has memory files and
futexes), the pipes otherwise, or the one the host names.

Session(channel=None) takes the LIBCALL_CHANNEL environment variable's
choice ("shm", "pipe", or "auto"), and "auto" without it: the shared
channel where it can be had, and the pipes where it cannot or where making
its region fails. "shm" where it cannot be had raises LibcallError saying
why.
"""

from __future__ import annotations

import os
from typing import Any, Callable, List, Optional

from .channel import Channel
from .errors import LibcallError
from .shared_channel import SharedChannel
from .shared_region import unavailable

__all__ = ["channel_maker", "CHOICES", "ENVIRONMENT"]

ENVIRONMENT = "LIBCALL_CHANNEL"
CHOICES = ("auto", "shm", "pipe")


def _chosen(channel: Optional[str]) -> str:
    if channel is None:
        channel = os.environ.get(ENVIRONMENT) or "auto"
        where = f"the {ENVIRONMENT} environment variable"
    else:
        where = "channel"
    if channel not in CHOICES:
        raise LibcallError(f"{where} is one of {', '.join(CHOICES)}, not "
                           f"{channel!r}")
    return channel


def channel_maker(program: List[str], options: List[str], stderr: Any,
                  cwd: str, channel: Optional[str]
                  ) -> Callable[[], Channel]:
    """What makes the session's channel, at its start and at each restart:
    the program `program` started with its `options`, through the channel
    `channel` names (None: as the environment says). Raises LibcallError
    for a choice that is none, or "shm" where it cannot be had."""
    chosen = _chosen(channel)
    command = program + options
    if chosen == "pipe":
        return lambda: Channel(command, stderr, cwd)
    why = unavailable(program)
    if why is not None:
        if chosen == "shm":
            raise LibcallError("the shared-memory channel cannot be had: " +
                               why)
        return lambda: Channel(command, stderr, cwd)

    def make() -> Channel:
        try:
            shared = SharedChannel(command, stderr, cwd)
        except (OSError, ValueError) as failed:
            if chosen == "shm" or isinstance(failed, FileNotFoundError):
                raise
            return Channel(command, stderr, cwd)
        if shared.served():
            return shared
        # The program refused the region: it has ended, saying why.
        status, signal_name, said = shared.ending()
        shared.close(timeout=1)
        if chosen == "shm":
            how = said or (f"it ended by {signal_name}" if signal_name
                           else f"it ended with status {status}")
            raise LibcallError("the shared-memory channel cannot be had: "
                               f"the program refused it: {how}")
        return Channel(command, stderr, cwd)
    return make
