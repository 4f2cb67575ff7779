"""Serving callback lines between requests.

A lasting callback may be called while no request waits for its answer (a
library's thread, a timer): a thread of the session's own then reads its
line and serves it, for as long as a lasting callback lives. It waits on
the process's output (the channel's wait_output: the pipe, or the answers'
ring) without the conversation's lock, and takes the lock to read; a
request under way reads the lines itself. It knows the conversation by
what it asks of it (Served), which conversation.Conversation is.
"""

from __future__ import annotations

import threading
from typing import Any, ContextManager, Dict, Optional, Protocol

from .channel import Channel
from .errors import SessionEnded
from .wire import loads

__all__ = ["IdleServer", "Served"]


class Served(Protocol):
    """What the thread asks of the conversation it serves."""

    channel: Channel  # The process's channel.
    lock: ContextManager[Any]  # Held by whoever reads or writes them.
    closed: bool
    lasting: Dict[str, Any]  # The lasting callbacks; served while any live.
    # Where the end of the process, met while serving, waits to be told.
    ended_meanwhile: Optional[SessionEnded]

    def read_line(self) -> bytes:
        """The next line of the process's output; SessionEnded at its
        end."""

    def take(self, document: Dict[str, Any]) -> None:
        """Serves a line that no waiting request asked for."""


class IdleServer:
    """The thread that serves a conversation between its requests."""

    def __init__(self, conversation: Served):
        self._conversation = conversation
        self._thread: Optional[threading.Thread] = None

    def start(self) -> None:
        """Starts the thread, unless it runs. Call with the lock held."""
        if self._thread is None or not self._thread.is_alive():
            self._thread = threading.Thread(target=self._serve,
                                            name="libcall callbacks",
                                            daemon=True)
            self._thread.start()

    def stop(self) -> None:
        """The thread ends, without waiting for it (it may wait for the lock
        the caller holds)."""
        if self._thread is not None:
            self._thread = None
            self._conversation.channel.interrupt_wait()

    @property
    def running(self) -> bool:
        """Whether the thread serves (or is to)."""
        return self._thread is not None

    def wake(self) -> None:
        """A callback line kept in the channel's buffer would not wake the
        thread, which waits on the process's output."""
        if self._thread is not None and \
                self._conversation.channel.has_line():
            self._conversation.channel.interrupt_wait()

    def _serve(self) -> None:
        conversation = self._conversation
        me = threading.current_thread()
        while True:
            try:
                conversation.channel.wait_output()
            except (OSError, ValueError):
                return
            with conversation.lock:
                if self._thread is not me or conversation.closed:
                    return
                try:
                    while conversation.channel.readable(0):
                        conversation.take(loads(conversation.read_line()))
                except SessionEnded as ended:
                    conversation.ended_meanwhile = ended
                    if not ended.restarted:
                        return
                if not conversation.lasting:
                    self._thread = None
                    return
