"""One libcall session process and the pipes to it.

Lines go to its standard input and come from its standard output, whole;
what it writes to standard error (the called code's own printing, and an
error document when it ends abnormally) is passed on to the host's standard
error as it comes, and its last part kept, so that the end of the process
can be told. Neither pipe can fill while the other waits: a write that
cannot go on reads what has come meanwhile.

The shared channel (shared_channel.SharedChannel) is this class with its
lines through rings in shared memory instead: the process, its standard
input as its life line and its standard error stay as they are here.
"""

from __future__ import annotations

import collections
import io
import json
import os
import select
import signal
import subprocess
import sys
import threading
import time
from typing import Any, List, Optional, Sequence, Tuple

from .errors import ProgramNotFound

__all__ = ["Channel", "Ended"]

# Waiting for an answer spins this long before it sleeps: a short call's
# answer comes within it, and sleeping would add the time the host takes
# to wake. Only where a second processor can run libcall meanwhile.
_SPIN_SECONDS = 0.0002
_CAN_SPIN = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
             else (os.cpu_count() or 1)) > 1
# How much of standard error is kept to find the error document in.
_KEPT_ERRORS = 1 << 20


def _pass_on(chunk: bytes, target: Any) -> None:
    """Writes what the process wrote to standard error to `target`: a
    descriptor, a binary file, or a text file (the host's own)."""
    if isinstance(target, int):
        if target >= 0:
            os.write(target, chunk)
        return
    buffer = getattr(target, "buffer", None)
    if buffer is not None:
        target = buffer
    elif isinstance(target, (io.RawIOBase, io.BufferedIOBase)) or \
            "b" in getattr(target, "mode", ""):
        pass
    else:
        target.write(chunk.decode("utf-8", "replace"))
        target.flush()
        return
    target.write(chunk)
    target.flush()


class Ended(Exception):
    """The process ended, or closed its standard input or output."""


class Channel:
    """A running `libcall --session` and its three pipes."""

    shared = False  # Whether session memory lies in memory shared here.

    def __init__(self, command: List[str], stderr: Any = None,
                 cwd: Optional[str] = None, options: Sequence[str] = (),
                 pass_fds: Sequence[int] = ()):
        """Starts `command` with --session and `options` in `cwd`, in a
        session of its own (a terminal's Ctrl-C is the host's to handle,
        not the native code's), with the descriptors `pass_fds` inherited.
        `stderr` is where its standard error is passed on: the host's own
        when None, else a file (text or binary) or a descriptor. Raises
        ProgramNotFound when the command does not exist, OSError when the
        process cannot be started otherwise."""
        self.broken = False  # A line was left half written.
        self._wake: Optional[Tuple[int, int]] = None  # Ends wait_output.
        self._wake_lock = threading.Lock()
        self._closed = False
        try:
            self.process = subprocess.Popen(
                [*command, "--session", *options], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
                cwd=cwd, start_new_session=True, pass_fds=tuple(pass_fds))
        except FileNotFoundError as missing:
            raise ProgramNotFound(f"libcall was not found: cannot start "
                                  f"{command!r}: {missing.strerror}") from None
        self._in = self.process.stdin.fileno()
        self._out = self.process.stdout.fileno()
        os.set_blocking(self._in, False)
        os.set_blocking(self._out, False)
        self._buffer = bytearray()
        self._start = 0  # Of what is read and not yet taken.
        self._errors: collections.deque = collections.deque()
        self._errors_size = 0
        self._stderr = stderr
        self._passer = threading.Thread(target=self._pass_errors,
                                        name="libcall stderr", daemon=True)
        self._passer.start()

    # Standard error.

    def _pass_errors(self) -> None:
        """Passes standard error on as it comes, keeping its last part."""
        fd = self.process.stderr.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                self._errors_ended()
                return
            self._errors.append(chunk)
            self._errors_size += len(chunk)
            while self._errors_size > _KEPT_ERRORS and len(self._errors) > 1:
                self._errors_size -= len(self._errors.popleft())
            try:
                _pass_on(chunk, self._stderr if self._stderr is not None
                         else sys.stderr)
            except Exception:  # Whatever the target does, keep draining.
                pass

    def _errors_ended(self) -> None:
        """Told on the thread that passes standard error on, at its end
        (the process has ended, or is ending)."""

    # Writing.

    def write(self, data: bytes) -> None:
        """Writes `data` whole, reading what comes meanwhile while the pipe
        is full. Raises Ended when the process no longer reads. Interrupted
        (KeyboardInterrupt) with part of it written, the process is ended:
        a line left half written would merge with the next."""
        view = memoryview(data)
        try:
            while view:
                view = view[self._write_some(view):]
        except Ended:
            raise
        except BaseException:
            if len(view) not in (0, len(data)):
                self.broken = True
                self.kill()
            raise

    def _write_some(self, view: memoryview) -> int:
        """Writes what of `view` can go now, waiting (and reading what comes
        meanwhile) until some can; how many bytes went. Raises Ended when
        the process no longer reads."""
        while True:
            try:
                return os.write(self._in, view)
            except BlockingIOError:
                pass
            except (OSError, ValueError):  # Broken pipe, closed.
                raise Ended() from None
            readable, _, _ = select.select([self._out], [self._in], [])
            if readable:
                self._read_more(block=False)

    # Reading.

    def has_line(self) -> bool:
        """Whether a whole line has been read and not taken."""
        return self._buffer.find(b"\n", self._start) >= 0

    def readable(self, timeout: Optional[float]) -> bool:
        """Whether a line waits, or output comes within `timeout` seconds
        (None: for ever)."""
        if self.has_line():
            return True
        readable, _, _ = select.select([self._out], [], [], timeout)
        return bool(readable)

    def read_line(self) -> bytes:
        """The next line, without its line feed, waiting for it. Raises Ended
        when the output ends first."""
        buffer = self._buffer
        end = buffer.find(b"\n", self._start)
        while end < 0:
            # What was searched stays searched, wherever reading moves it.
            searched = len(buffer) - self._start
            self._read_more(block=True)
            buffer = self._buffer
            end = buffer.find(b"\n", self._start + searched)
        line = bytes(buffer[self._start:end])
        self._start = end + 1
        if self._start == len(buffer):
            buffer.clear()
            self._start = 0
        return line

    def _read_more(self, block: bool) -> None:
        """Reads what output has come; with `block`, waits for some. Raises
        Ended at the end of the output."""
        if self._start > 65536:
            del self._buffer[:self._start]
            self._start = 0
        try:
            chunk = os.read(self._out, 1 << 17)
        except BlockingIOError:
            if not block:
                return
            chunk = self._wait_for_output()
        if not chunk:
            raise Ended()
        self._buffer += chunk

    def wait_output(self) -> None:
        """Returns once output may have come or interrupt_wait() was called
        (from another thread), without reading it. Raises OSError or
        ValueError once the channel is closed."""
        wake = self._waking()[0]
        readable, _, _ = select.select([self._out, wake], [], [])
        if wake in readable:
            os.read(wake, 64)

    def interrupt_wait(self) -> None:
        """Ends a wait_output() under way, or the next one."""
        try:
            os.write(self._waking()[1], b"x")
        except OSError:
            pass

    def _waking(self) -> Tuple[int, int]:
        """The pipe that ends a wait_output(), made at first need."""
        with self._wake_lock:
            if self._wake is None:
                if self._closed:
                    raise OSError("the channel is closed")
                self._wake = os.pipe()
                os.set_blocking(self._wake[1], False)  # Once is enough.
            return self._wake

    # The shared channel's own: memory in place and a batch's progress.

    def region(self, address: int, size: int) -> Optional[memoryview]:
        """The `size` bytes at the process's `address` in place, when they
        lie in memory this host shares with it; None here."""
        return None

    def batch_progress(self) -> Optional[Tuple[int, int]]:
        """After the end: the row a call in bulk had reached (from 0) and its
        rows, when one was under way and the channel tells it; None
        here."""
        return None

    def _wait_for_output(self) -> bytes:
        if _CAN_SPIN:
            deadline = time.perf_counter() + _SPIN_SECONDS
            while time.perf_counter() < deadline:
                try:
                    return os.read(self._out, 1 << 17)
                except BlockingIOError:
                    pass
        while True:
            select.select([self._out], [], [])
            try:
                return os.read(self._out, 1 << 17)
            except BlockingIOError:
                continue

    # The end.

    def kill(self) -> None:
        """Ends the process at once, with what it started in its process
        group (its session's, in which it was started), stopped or not."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            try:
                self.process.kill()
            except OSError:
                pass

    def stop(self, timeout: Optional[float]) -> int:
        """Ends the input and waits for the process, at most `timeout`
        seconds (None: for ever) before it is killed; its return code.
        Safe from any thread, while another reads or writes, and again."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            returncode = self.process.wait()
        return returncode

    def close(self, timeout: Optional[float] = 5.0) -> int:
        """As stop(), then gives back the pipes: only where no other thread
        reads or writes them. Its exit status (the negative signal number
        when a signal ended it)."""
        status = self.stop(timeout)
        self._passer.join(timeout=5)
        self.interrupt_wait()
        for stream in (self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
        with self._wake_lock:
            self._closed = True
            wake, self._wake = self._wake, None
        if wake is not None:
            for fd in wake:
                os.close(fd)
        return status

    def ending(self) -> Tuple[Optional[int], Optional[str], Optional[str]]:
        """After Ended: the exit status (None for a signal), the signal's
        name (None for a status), and the message of the last error
        document on standard error (None when there is none)."""
        returncode = self.stop(None)
        self._passer.join(timeout=5)
        status = returncode if returncode >= 0 else None
        name = None
        if returncode < 0:
            try:
                name = signal.Signals(-returncode).name
            except ValueError:
                name = f"signal {-returncode}"
        return status, name, self._last_error()

    def _last_error(self) -> Optional[str]:
        text = b"".join(self._errors)
        at = text.rfind(b'{"error": ')
        if at < 0:
            return None
        line = text[at:].split(b"\n", 1)[0]
        try:
            return json.loads(line)["error"]
        except (ValueError, KeyError, TypeError):
            return None
