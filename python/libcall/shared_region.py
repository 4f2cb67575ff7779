"""The region a session's shared channel lies in, as doc/shared-memory.md
lays it out: a memory file that the process inherits (`--channel shm:FD`),
its header, the two rings' control blocks and bytes, and room for session
memory; and whether a program can be had through one here. It imports
nothing of the package but the futex's availability.
"""

from __future__ import annotations

import mmap
import os
import struct
import subprocess
import threading
from typing import Dict, Optional, Sequence, Tuple

from .futex import AVAILABLE

__all__ = ["unavailable", "Region", "Ring", "RING_BYTES",
           "MEMORY_BYTES", "PROGRAM_ADDRESS", "STATE", "BATCH_ROW",
           "BATCH_ROWS", "SERVED", "CLOSED"]

MAGIC = b"libcall1"
VERSION = 1
HEADER = 4096
CONTROL = 256  # A ring's control block, before its bytes.
PAGE = 4096
# Each ring's bytes: a line longer goes in pieces.
RING_BYTES = 1 << 20
# The room for session memory: the memory file's pages are only made as
# they are touched, so room unused costs nothing but address space.
MEMORY_BYTES = 64 << 20

# The header's members the host reads, by offset.
PROGRAM_ADDRESS, STATE, BATCH_ROW, BATCH_ROWS = 72, 80, 88, 96
SERVED, CLOSED = 1, 2
# A control block's words, by offset in it.
_HEAD, _TAIL, _DATA_BELL, _CONSUMER_ASLEEP, _ROOM_BELL, _PRODUCER_ASLEEP = \
    0, 64, 128, 132, 192, 196

_checked: Dict[Tuple[str, ...], Optional[str]] = {}
_checked_lock = threading.Lock()


def unavailable(command: Sequence[str]) -> Optional[str]:
    """Why the program of `command` cannot be had through shared memory
    here, or None when it can: this system has no memory files or futexes,
    or the program takes no --channel (an older one, asked once by its
    help)."""
    if not AVAILABLE:
        return ("this system has no memory file to share with a futex to "
                "wait on (Linux's memfd_create and futex)")
    key = tuple(command)
    with _checked_lock:
        if key not in _checked:
            try:
                told = subprocess.run([*command, "--help"],
                                      stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL,
                                      timeout=30).stdout
            except FileNotFoundError:
                return None  # Starting it tells that it is not there.
            except (OSError, subprocess.SubprocessError):
                told = b""
            _checked[key] = None if b"--channel shm:FD" in told else (
                "the program takes no --channel shm:FD (an older libcall)")
        return _checked[key]


def _round_up(value: int, to: int) -> int:
    return (value + to - 1) // to * to


class Ring:
    """One ring's words: their indexes in the region's 64-bit and 32-bit
    views, its bytes' offset and its capacity."""

    __slots__ = ("head", "tail", "data_bell", "consumer_asleep", "room_bell",
                 "producer_asleep", "data", "capacity", "mask")

    def __init__(self, offset: int, capacity: int):
        self.head = (offset + _HEAD) // 8
        self.tail = (offset + _TAIL) // 8
        self.data_bell = (offset + _DATA_BELL) // 4
        self.consumer_asleep = (offset + _CONSUMER_ASLEEP) // 4
        self.room_bell = (offset + _ROOM_BELL) // 4
        self.producer_asleep = (offset + _PRODUCER_ASLEEP) // 4
        self.data = offset + CONTROL
        self.capacity = capacity
        self.mask = capacity - 1




class Region:
    """A region made for a session: the memory file's descriptor (to be
    handed to the process, then closed), its mapping, the two rings and
    where session memory lies."""

    def __init__(self, ring_bytes: int = RING_BYTES,
                 memory_bytes: int = MEMORY_BYTES):
        """Makes the memory file and writes the header: two rings of
        `ring_bytes` (a power of two from 64 up), `memory_bytes` of room
        for session memory (0: none). Raises OSError when it cannot be
        made."""
        requests = HEADER
        answers = requests + CONTROL + ring_bytes
        end = _round_up(answers + CONTROL + ring_bytes, PAGE)
        memory_bytes = _round_up(memory_bytes, PAGE)
        memory = end if memory_bytes else 0
        self.size = size = end + memory_bytes
        self.fd = os.memfd_create("libcall", os.MFD_CLOEXEC)
        try:
            os.ftruncate(self.fd, size)
            self.map = mmap.mmap(self.fd, size, mmap.MAP_SHARED,
                                 mmap.PROT_READ | mmap.PROT_WRITE)
        except BaseException:
            os.close(self.fd)
            raise
        struct.pack_into("=8sIIQQQQQQQ", self.map, 0, MAGIC, VERSION,
                         HEADER, size, requests, ring_bytes, answers,
                         ring_bytes, memory, memory_bytes)
        self.memory, self.memory_bytes = memory, memory_bytes
        self.requests = Ring(requests, ring_bytes)
        self.answers = Ring(answers, ring_bytes)
