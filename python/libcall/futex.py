"""Waiting on a word of memory shared with another process, and waking who
waits on it: Linux's futex system call through ctypes (whose calls let go
of the interpreter's lock while they wait), and a full memory fence.

The fence is a threading.Lock released and taken again: the C library's
semaphore that backs it is moved by a locked compare-and-swap each way (a
full fence on x86; a store-release then a load-acquire elsewhere, which no
load passes either), at about 55 ns from Python, where a ctypes call costs
about 220 ns. It imports nothing of the package.
"""

from __future__ import annotations

import ctypes
import os
import platform
import sys
import threading
from typing import Optional

__all__ = ["AVAILABLE", "ORDERED", "wait", "wake", "fence"]

_MACHINE = platform.machine().lower()
# The futex system call's number, by machine.
_FUTEX = {"x86_64": 202, "amd64": 202, "aarch64": 98, "arm64": 98,
          "riscv64": 98, "loongarch64": 98, "ppc64le": 221, "ppc64": 221,
          "s390x": 238}.get(_MACHINE)
# Whether plain stores are seen by another processor in the order they were
# made, and plain loads made in order (x86's ordering): then only a store
# followed by a load needs the fence.
ORDERED = _MACHINE in ("x86_64", "amd64")

_WAIT, _WAKE, _WAKE_OP = 0, 1, 5
# FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 0): the word one more, added by
# the kernel atomically under the lock its waiters are queued by.
_ADD_ONE = (1 << 28) | (1 << 12)
_EVERYONE = 0x7fffffff


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


_syscall = None
if sys.platform.startswith("linux") and _FUTEX is not None:
    try:
        _syscall = ctypes.CDLL(None, use_errno=True).syscall
        _syscall.restype = ctypes.c_long
        _syscall.argtypes = [ctypes.c_long] * 7
    except (OSError, AttributeError):
        _syscall = None

# Whether words can be waited on here.
AVAILABLE = _syscall is not None and hasattr(os, "memfd_create")

_timeouts = {}


def wait(address: int, expected: int, seconds: float) -> None:
    """Sleeps while the 32-bit word at `address` holds `expected`, at most
    `seconds`, or until woken; may return sooner (a signal)."""
    timeout = _timeouts.get(seconds)
    if timeout is None:
        whole = int(seconds)
        timeout = _Timespec(whole, int((seconds - whole) * 1e9))
        _timeouts[seconds] = timeout
    _syscall(_FUTEX, address, _WAIT, expected, ctypes.addressof(timeout), 0, 0)


def wake(address: int) -> None:
    """Adds one to the 32-bit word at `address` (atomically, so that the
    other side's own additions are not lost) and wakes everyone who waits
    on it."""
    _syscall(_FUTEX, address, _WAKE_OP, _EVERYONE, 0, address, _ADD_ONE)


_lock = threading.local()


def _lock_held() -> threading.Lock:
    lock = threading.Lock()
    lock.acquire()
    _lock.held = lock
    return lock


def fence(_local: threading.local = _lock) -> None:
    """A full memory fence: no load after it is made before a store before
    it is seen. Each thread has a lock of its own, held but for the
    moment of the fence."""
    held: Optional[threading.Lock] = getattr(_local, "held", None)
    if held is None:
        held = _lock_held()
    held.release()
    held.acquire()
