"""How a pool's map spreads its calls over the pool's sessions: threads of
its own, one a session, each taking a chunk of consecutive items and making
their calls in one free session, the outcomes kept by their place and
yielded in order.
"""

from __future__ import annotations

import threading
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

from .containment import current_time_limit, time_limit
from .errors import SessionEnded

__all__ = ["spread", "AHEAD", "CHUNK_SECONDS", "MAX_CHUNK"]

# Items a map takes from its iterable ahead of the next outcome it yields,
# for each session: enough to keep every session busy while one item is
# slow, few enough to bound what waits in memory.
AHEAD = 4
# A map's chunk of calls sent ahead to one session takes about this long,
# and holds at most MAX_CHUNK calls (Function.map's batch).
CHUNK_SECONDS = 0.005
MAX_CHUNK = 2048


def spread(pool: Any, functions: List[Any],
           arguments_of: Callable[[Any], Tuple[Any, ...]],
           items: Iterator[Any], return_exceptions: bool) -> Iterator[Any]:
    """The outcomes of a pool function's map, in order: `functions` are
    the function as each of `pool`'s sessions declared it (by the session's
    index), `arguments_of` makes an item's arguments or raises as a call
    would refuse them. The pool lends a free session's index (_take), takes
    it back (_give_back, telling whether it ended) and makes one call in
    one (_run). Each thread takes a chunk of consecutive items and makes
    their calls in one free session, sized from its last chunk to take
    about CHUNK_SECONDS (one item while items take longer; one always with
    `return_exceptions`, since the outcomes after a failure in a chunk sent
    ahead are lost)."""
    limit = current_time_limit()
    seconds = None if limit is None else float(limit.decode())
    sessions = len(pool.sessions)
    state = threading.Condition()
    # The outcomes of each chunk, by its first item's index: (raised,
    # what) for each, the last alone raised.
    outcomes: Dict[int, List[Tuple[bool, Any]]] = {}
    taken = 0  # Items taken from `items`.
    next_out = 0  # The index of the next outcome to yield.
    total: Optional[int] = None  # Items in all, once no more are taken.
    source_fault: Optional[BaseException] = None
    stopping = False

    def calls(chunk: List[Any]) -> Iterator[Any]:
        """The outcomes of a chunk's calls, in one session; an item that
        is no arguments, or that the pool refuses, raises after those
        before it."""
        ready: List[Tuple[Any, ...]] = []
        refused = None
        for item in chunk:
            try:
                ready.append(arguments_of(item))
            except Exception as fault:
                refused = fault
                break
        if len(ready) == 1:
            yield pool._run(functions, ready[0])
        elif ready:
            yield from calls_in_one(ready)
        if refused is not None:
            raise refused

    def calls_in_one(chunk: List[Tuple[Any, ...]]) -> Iterator[Any]:
        index = pool._take()
        ended = False
        try:
            yield from functions[index].map(chunk)
        except SessionEnded as fault:
            ended = not fault.restarted
            raise
        finally:
            pool._give_back(index, ended)

    def run(first: int, chunk: List[Any]) -> bool:
        """Makes a chunk's calls and keeps their outcomes; whether one
        failed."""
        made: List[Tuple[bool, Any]] = []
        try:
            if seconds is None:
                made.extend((False, o) for o in calls(chunk))
            else:
                with time_limit(seconds):
                    made.extend((False, o) for o in calls(chunk))
        except BaseException as raised:
            made.append((True, raised))
        with state:
            outcomes[first] = made
            state.notify_all()
        return len(made) < len(chunk) or made[-1][0]

    def work() -> None:
        nonlocal taken, total, source_fault
        size = 1
        while True:
            with state:
                while not stopping and total is None and \
                        taken - next_out >= AHEAD * sessions * size:
                    state.wait()
                if stopping or total is not None:
                    return
                first = taken
                chunk: List[Any] = []
                while len(chunk) < size:
                    try:
                        chunk.append(next(items))
                    except BaseException as raised:
                        if not isinstance(raised, StopIteration):
                            source_fault = raised
                        total = taken
                        state.notify_all()
                        break
                    taken += 1
            if not chunk:
                return
            started = time.perf_counter()
            failed = run(first, chunk)
            if failed and not return_exceptions:
                with state:  # The map ends at a failure: no more items.
                    if total is None:
                        total = taken
                    state.notify_all()
                return
            if not return_exceptions:
                each = (time.perf_counter() - started) / len(chunk)
                size = max(1, min(size * 16, MAX_CHUNK,
                                  int(CHUNK_SECONDS / max(each, 1e-9))))

    def generate() -> Iterator[Any]:
        nonlocal next_out, stopping
        workers = [threading.Thread(target=work, daemon=True,
                                    name=f"libcall pool map {i}")
                   for i in range(sessions)]
        for worker in workers:
            worker.start()
        try:
            while True:
                with state:
                    while next_out not in outcomes and \
                            (total is None or next_out < total):
                        state.wait()
                    if next_out not in outcomes:
                        if source_fault is not None:
                            raise source_fault
                        return
                    made = outcomes.pop(next_out)
                    next_out += len(made)
                    state.notify_all()
                for raised, what in made:
                    if raised and not (return_exceptions and
                                       isinstance(what, Exception)):
                        raise what
                    yield what
        finally:
            with state:
                stopping = True
                state.notify_all()
            for worker in workers:
                worker.join()

    return generate()
