"""A session's lines through memory shared with its process, in place of
the pipes: the region (a memory file that the process inherits as a
descriptor, `--channel shm:FD`), its header, a ring for the requests and
one for the answers and callback lines, and room for session memory that
this host reads and writes in place. doc/shared-memory.md is the protocol.

This is channel.Channel with its lines elsewhere: the process, its standard
input as its life line (closed, the session ends) and its standard error
(passed on; it tells how the process ended) stay as they are there. A side
that finds nothing to read, or no room to write, spins a moment, then
sleeps on the ring's bell (futex), and whenever a sleep ends without work
asks whether the process is still there; the end of its standard error
rings the bell, so that a crash is seen at once.
"""

from __future__ import annotations

import ctypes
import os
import subprocess
import threading
import time
from typing import Any, List, Optional, Tuple

from .channel import Channel, Ended
from .futex import ORDERED, fence, wait, wake
from .shared_region import (BATCH_ROW, BATCH_ROWS, CLOSED, MEMORY_BYTES,
                            PROGRAM_ADDRESS, RING_BYTES, SERVED, STATE,
                            Region)

__all__ = ["SharedChannel"]

# How long a sleep on a bell lasts before the process is looked for, and
# how long a writer waiting for room sleeps before it reads what came.
_SLEEP = 0.05
_SLEEP_WRITING = 0.001
# Waiting for an answer spins this long before it sleeps, by default.
_SPIN = 0.0001
_CAN_SPIN = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
             else (os.cpu_count() or 1)) > 1

# Gives the processor, and the interpreter's lock, to whoever waits.
_yield = getattr(os, "sched_yield", lambda: time.sleep(0))
# What a wait on the answers' ring ends with.
_DATA, _INTERRUPTED, _GONE, _SLEPT = 0, 1, 2, 3


class SharedChannel(Channel):
    """A running `libcall --session --channel shm:FD` and the region it
    shares with this host."""

    def __init__(self, command: List[str], stderr: Any = None,
                 cwd: Optional[str] = None, ring_bytes: int = RING_BYTES,
                 memory_bytes: int = MEMORY_BYTES,
                 spin: Optional[float] = None):
        """As Channel, through a region of two rings of `ring_bytes` (a
        power of two from 64 up) and `memory_bytes` of room for session
        memory (0: none). `spin` is how long a wait for an answer spins
        before it sleeps (None: a moment, where a second processor can
        answer meanwhile). Raises OSError when the region cannot be
        made."""
        made = Region(ring_bytes, memory_bytes)
        try:
            region = made.map
            self._region = region
            self._size = made.size
            self._memory, self._memory_bytes = made.memory, made.memory_bytes
            self.shared = made.memory_bytes > 0
            # The words, as the machine loads and stores them whole.
            self._q = memoryview(region).cast("Q")
            self._w = memoryview(region).cast("I")
            self._anchor = ctypes.c_char.from_buffer(region)
            self._base = ctypes.addressof(self._anchor)
            self._requests = made.requests
            self._answers = made.answers
            self._sent = 0  # The requests' head: this host alone moves it.
            self._tail_seen = 0  # The requests' tail when last looked at.
            self._taken = 0  # The answers' tail, the same.
            self._sleepers = 0  # Threads asleep on the answers' bell.
            self._sleepers_lock = threading.Lock()
            self._interrupted = False
            self._output_ended = False  # Standard error ended.
            self._fault: Optional[str] = None
            self.spin = (_SPIN if _CAN_SPIN else 0.0) if spin is None \
                else spin
            super().__init__(command, stderr, cwd,
                             options=("--channel", f"shm:{made.fd}"),
                             pass_fds=(made.fd,))
        finally:
            os.close(made.fd)

    def served(self, timeout: float = 10.0) -> bool:
        """Waits until the program has checked the region and serves through
        it (True), or has ended first (False: ending() tells why), at most
        `timeout` seconds (then True: a slow start is no refusal)."""
        deadline = time.monotonic() + timeout
        pause = 0.0001
        while self._w[STATE // 4] != SERVED:
            if self.process.poll() is not None:
                return False
            if time.monotonic() > deadline:
                return True
            time.sleep(pause)
            pause = min(pause * 2, 0.005)
        return True

    # Writing: the requests' ring.

    def write(self, data: bytes) -> None:
        """As Channel.write; a line that fits in the ring's room without
        wrapping is copied in at once."""
        ring, q = self._requests, self._q
        head = self._sent
        size = len(data)
        at = head & ring.mask
        # The tail last seen tells room enough most often, without the
        # load of a word the process keeps writing.
        if at + size <= ring.capacity and \
                (size <= ring.capacity - (head - self._tail_seen) or
                 size <= ring.capacity - (head - self._see_tail())):
            start = ring.data + at
            self._region[start:start + size] = data
            if not ORDERED:
                fence()
            self._sent = head = head + size
            q[ring.head] = head
            fence()
            if self._w[ring.consumer_asleep]:
                wake(self._base + ring.data_bell * 4)
            return
        super().write(data)

    def _see_tail(self) -> int:
        """The requests' tail, as the process has moved it."""
        self._tail_seen = tail = self._q[self._requests.tail]
        return tail

    def _write_some(self, view: memoryview) -> int:
        ring, q = self._requests, self._q
        head = self._sent
        free = ring.capacity - (head - q[ring.tail])
        while free <= 0:
            self._wait_for_room()
            free = ring.capacity - (head - q[ring.tail])
        put = min(free, len(view))
        at = head & ring.mask
        first = min(put, ring.capacity - at)
        start = ring.data + at
        region = self._region
        region[start:start + first] = view[:first]
        if first < put:
            region[ring.data:ring.data + put - first] = view[first:put]
        if not ORDERED:
            fence()  # The bytes before the head that tells them.
        self._sent = head = head + put
        q[ring.head] = head
        fence()  # The head, before whether the process sleeps is read.
        if self._w[ring.consumer_asleep]:
            wake(self._base + ring.data_bell * 4)
        return put

    def _wait_for_room(self) -> None:
        """Returns once the requests' ring has room, reading what answers
        come meanwhile (the process may be waiting for room for them).
        Raises Ended when the process has gone."""
        ring, q, w = self._requests, self._q, self._w
        self._drain()
        while ring.capacity - (self._sent - q[ring.tail]) <= 0:
            bell = w[ring.room_bell]
            w[ring.producer_asleep] = 1
            fence()
            try:
                if ring.capacity - (self._sent - q[ring.tail]) > 0:
                    return
                if self._gone():
                    raise Ended()
                wait(self._base + ring.room_bell * 4, bell, _SLEEP_WRITING)
            finally:
                w[ring.producer_asleep] = 0
            self._drain()

    def _drain(self) -> None:
        """Takes what the answers' ring holds into the buffer, waiting for
        nothing."""
        if self._q[self._answers.head] != self._taken:
            self._take_pending()

    # Reading: the answers' ring.

    def has_line(self) -> bool:
        return self._buffer.find(b"\n", self._start) >= 0

    def readable(self, timeout: Optional[float]) -> bool:
        if self.has_line() or self._q[self._answers.head] != self._taken:
            return True
        if timeout == 0:
            return self._gone()
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return False
            if self._await(min(_SLEEP, left) if left is not None else _SLEEP,
                           spin=False) != _SLEPT:
                return True

    def read_line(self) -> bytes:
        if self._start == len(self._buffer):
            # Nothing kept: a line that lies whole in the ring is taken from
            # it at once.
            ring, q = self._answers, self._q
            tail = self._taken
            index = ring.head
            head = q[index]
            if head == tail:
                # A short spin first, here: most answers come within it.
                for _ in range(64):
                    head = q[index]
                    if head != tail:
                        break
                else:
                    self._await_data()
                    head = q[index]
            if not ORDERED:
                fence()
            pending = head - tail
            if 0 < pending <= ring.capacity:
                at = tail & ring.mask
                start = ring.data + at
                end = self._region.find(
                    b"\n", start, start + min(pending, ring.capacity - at))
                if end >= 0:
                    line = self._region[start:end]
                    self._took(tail + end + 1 - start)
                    return line
        return super().read_line()

    def _read_more(self, block: bool) -> None:
        if self._start > 65536:
            del self._buffer[:self._start]
            self._start = 0
        if self._q[self._answers.head] == self._taken:
            if not block:
                return
            self._await_data()
        self._take_pending()

    def _await_data(self) -> None:
        """Returns once the answers' ring holds bytes; raises Ended when the
        process has gone first."""
        while True:
            got = self._await(_SLEEP, spin=True)
            if got == _DATA:
                return
            if got == _GONE:
                raise Ended()

    def _take_pending(self) -> None:
        """Appends to the buffer what the answers' ring holds. Raises Ended
        for a ring the process broke (it is ended)."""
        ring = self._answers
        tail = self._taken
        head = self._q[ring.head]
        if not ORDERED:
            fence()
        pending = head - tail
        if pending > ring.capacity:
            self._fault = ("the answers' ring was broken: its head lies "
                           f"{pending} bytes past its tail, more than it "
                           "holds; the process was ended")
            self.kill()
            raise Ended()
        at = tail & ring.mask
        first = min(pending, ring.capacity - at)
        start = ring.data + at
        region = self._region
        self._buffer += region[start:start + first]
        if first < pending:
            self._buffer += region[ring.data:ring.data + pending - first]
        self._took(head)

    def _took(self, tail: int) -> None:
        """Moves the answers' tail to `tail`, waking the process when it
        waits for room."""
        ring = self._answers
        if not ORDERED:
            fence()  # The bytes read before the tail frees their room.
        self._taken = tail
        self._q[ring.tail] = tail
        fence()  # The tail, before whether the process sleeps is read.
        if self._w[ring.producer_asleep]:
            wake(self._base + ring.room_bell * 4)

    def _await(self, sleep: float, spin: bool,
               interruptible: bool = False) -> int:
        """Waits until the answers' ring holds bytes (_DATA), the process has
        gone (_GONE: a read raises Ended) or, when `interruptible`,
        interrupt_wait() was called (_INTERRUPTED), at most `sleep` seconds
        (_SLEPT). Spins first when asked to and allowed."""
        ring, q, w = self._answers, self._q, self._w
        head = ring.head
        if spin and self.spin > 0:
            deadline = time.perf_counter() + self.spin
            while True:
                for _ in range(32):
                    if q[head] != self._taken:
                        return _DATA
                if time.perf_counter() > deadline:
                    break
                # The interpreter's lock given up a moment: a spin must not
                # keep the host's other threads (a pool's) from running.
                _yield()
        bell = w[ring.data_bell]
        with self._sleepers_lock:
            self._sleepers += 1
            w[ring.consumer_asleep] = 1
        try:
            fence()  # Asleep, before the head is looked at again.
            if q[head] != self._taken:
                return _DATA
            if interruptible and self._interrupted:
                self._interrupted = False
                return _INTERRUPTED
            if self._gone():
                return _GONE
            wait(self._base + ring.data_bell * 4, bell, sleep)
        finally:
            with self._sleepers_lock:
                self._sleepers -= 1
                if self._sleepers == 0:
                    w[ring.consumer_asleep] = 0
        if q[head] != self._taken:
            return _DATA
        if interruptible and self._interrupted:
            self._interrupted = False
            return _INTERRUPTED
        return _SLEPT

    def _gone(self) -> bool:
        """Whether the process has ended (its end is then read as the
        output's)."""
        if self.process.poll() is not None:
            return True
        if self._output_ended:
            # Standard error ends as the process does: wait for it a
            # moment (the called code may have closed it instead).
            self._output_ended = False
            try:
                self.process.wait(0.1)
                return True
            except subprocess.TimeoutExpired:
                return False
        return False

    def _errors_ended(self) -> None:
        self._output_ended = True
        wake(self._base + self._answers.data_bell * 4)

    # Between requests.

    def wait_output(self) -> None:
        if self._closed:
            raise OSError("the channel is closed")
        while self._await(_SLEEP, spin=False, interruptible=True) == _SLEPT:
            if self._closed:
                raise OSError("the channel is closed")

    def interrupt_wait(self) -> None:
        self._interrupted = True
        wake(self._base + self._answers.data_bell * 4)

    # Memory in place, a batch's progress.

    def region(self, address: int, size: int) -> Optional[memoryview]:
        if not self._memory_bytes:
            return None
        offset = address - self._q[PROGRAM_ADDRESS // 8]
        if offset < self._memory or \
                offset + size > self._memory + self._memory_bytes or size < 0:
            return None
        return memoryview(self._region)[offset:offset + size]

    def batch_progress(self) -> Optional[Tuple[int, int]]:
        rows = self._q[BATCH_ROWS // 8]
        if rows == 0:
            return None
        return self._q[BATCH_ROW // 8], rows

    # The end.

    def stop(self, timeout: Optional[float]) -> int:
        """Ends the session as the protocol does (the region's state, then
        the requests' bell), then as Channel.stop."""
        self._w[STATE // 4] = CLOSED
        fence()
        wake(self._base + self._requests.data_bell * 4)
        return super().stop(timeout)

    def close(self, timeout: Optional[float] = 5.0) -> int:
        """As Channel.close. The region stays mapped while anything still
        views it (a memoryview of session memory reads what was last
        there), and is given back with the last view."""
        status = super().close(timeout)
        self._closed = True
        self.interrupt_wait()
        return status

    def ending(self) -> Tuple[Optional[int], Optional[str], Optional[str]]:
        status, name, said = super().ending()
        return status, name, said if said is not None else self._fault
