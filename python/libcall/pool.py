"""Many sessions at once: a pool of sessions that declare the same
functions, each call made in whichever session is free.

A Pool starts n sessions with the same options; what is declared through
it is declared in each, and a pool's Function calls in one free session,
or, with map(), spreads its calls over them all from threads of its own,
which wait on their sessions with the GIL released, and yields the
outcomes in order. What native code holds lives in one session's process
(memory, lasting callbacks, pointers, a library's state), so the pool
refuses the Memory and Callback objects it can tell.
"""

from __future__ import annotations

import threading
from collections import deque
from typing import (Any, Callable, Deque, Dict, Iterable, Iterator, List,
                    Optional, Set, Tuple, Union)

from .containment import seconds_text, time_limit
from .errors import LibcallError, SessionEnded
from .functions import Function
from .headers import Header, NamedAttributes
from .pool_map import spread
from .program import Program
from .session import Session
from .shapes import Struct

__all__ = ["Pool", "PoolLibrary", "PoolFunction", "PoolHeader"]

_PER_SESSION = ("memory, lasting callbacks and addresses belong to one "
                "session's process, and a pool's calls run in any of its "
                "sessions")


# What a list holds when it holds nothing that names an address: its
# elements are then not looked at one by one.
_PLAIN = frozenset((int, float, bool, str, bytes, bytearray, type(None)))


def _refuse_session_objects(name: str, args: Tuple[Any, ...]) -> None:
    """Raises TypeError for a Memory or a Callback among `args` (or inside
    a list, tuple, dict or structure of them): its address means nothing
    in the pool's other sessions."""
    if set(map(type, args)) <= _PLAIN:
        return
    pending: List[Tuple[int, Any]] = [(i + 1, a) for i, a in enumerate(args)]
    while pending:
        position, value = pending.pop()
        if getattr(type(value), "_is_address_", False):
            raise TypeError(f"{name}(): argument {position} is a "
                            f"{type(value).__name__}, which a pool cannot "
                            f"pass: {_PER_SESSION}")
        if isinstance(value, (list, tuple)):
            if not set(map(type, value)) <= _PLAIN:
                pending.extend((position, v) for v in value)
        elif isinstance(value, dict):
            pending.extend((position, v) for v in value.values())
        elif isinstance(value, Struct):
            pending.extend((position, getattr(value, f))
                           for f in value._fields_)


class Pool:
    """`n` sessions started with the same options (those of Session:
    program, stderr, timeout, limits, sandbox, restart); use it as a
    context manager, or close() it.

    library(), include() and cdef() declare in every session and give
    pool objects whose functions call in one free session at a time; a
    Function's map() spreads its calls over the sessions. `restart` is on
    by default: a session whose process crashes or runs past its time
    limit starts again alone, declared again as Session does, and the
    call it was making raises (SessionEnded, CallTimedOut) while the
    other sessions go on. With restart=False a session that ends is left
    out of the pool, and once all have ended, calls raise LibcallError.

    Memory, lasting callbacks and the addresses native code returns belong
    to one session's process: the pool offers no alloc(), at(), callback()
    or struct() (they raise LibcallError), and its functions refuse Memory
    and Callback arguments (TypeError). `sessions` are its sessions, each
    usable as a Session of its own.
    """

    def __init__(self, n: int, program: Optional[Program] = None, *,
                 restart: bool = True, **session_options: Any):
        if isinstance(n, bool) or not isinstance(n, int) or n < 1:
            raise ValueError(f"a pool holds 1 session or more, not {n!r}")
        sessions: List[Session] = []
        try:
            for _ in range(n):
                sessions.append(Session(program, restart=restart,
                                        **session_options))
        except BaseException:
            for session in sessions:
                session.close(timeout=1)
            raise
        self.sessions: Tuple[Session, ...] = tuple(sessions)
        self._free: Deque[int] = deque(range(n))  # Sessions by index.
        self._ended: Set[int] = set()  # Ended for good (restart=False).
        self._ready = threading.Condition()
        self._closed = False

    def __repr__(self) -> str:
        state = " (closed)" if self._closed else ""
        return f"<libcall.Pool of {len(self.sessions)} sessions{state}>"

    # Declarations, in each session.

    def library(self, path: str) -> "PoolLibrary":
        """The shared library `path` in every session, as
        Session.library() names it."""
        return PoolLibrary(self, path)

    def include(self, header: str, libraries: Union[str, List[str]], *,
                defines: Optional[Dict[str, Any]] = None,
                flags: Optional[List[str]] = None) -> "PoolHeader":
        """What the header declares, in every session, as Session.include()
        declares it: a PoolHeader of its functions and constants."""
        return PoolHeader(self, header, self._each(
            lambda s: s.include(header, libraries, defines=defines,
                                flags=flags)))

    def cdef(self, c: str) -> "PoolHeader":
        """The types and constants that the C text `c` declares, in every
        session, as Session.cdef() declares them."""
        return PoolHeader(self, c, self._each(lambda s: s.cdef(c)))

    def time_limit(self, seconds: float) -> Any:
        """A context manager: within it, each call this thread makes through
        the pool, and each call of a map started here, may take `seconds`
        (see Session.time_limit)."""
        return time_limit(seconds)

    def _each(self, declare: Callable[[Session], Any]) -> List[Any]:
        """What `declare` gives in each session, in order; None for one
        ended for good. Raises LibcallError when the pool is closed or
        every session has ended."""
        if self._closed:
            raise LibcallError("the pool is closed")
        if len(self._ended) == len(self.sessions):
            raise LibcallError("every session of the pool has ended")
        return [None if index in self._ended else declare(session)
                for index, session in enumerate(self.sessions)]

    # What cannot be shared.

    def alloc(self, *args: Any, **kwargs: Any) -> Any:
        """Refused: memory lives in one session; raises LibcallError (use
        one of `sessions`)."""
        raise LibcallError(f"a pool gives no memory: {_PER_SESSION}; "
                           "use one of its sessions")

    at = alloc

    def callback(self, *args: Any, **kwargs: Any) -> Any:
        """Refused: a lasting callback lives in one session; raises
        LibcallError. A Python callable passed for a function pointer
        serves the call it is passed to, in whichever session."""
        raise LibcallError(f"a pool makes no lasting callback: "
                           f"{_PER_SESSION}; pass a Python callable to the "
                           "call instead")

    def struct(self, *args: Any, **kwargs: Any) -> Any:
        """Refused: structure classes are each session's; raises
        LibcallError. Declare the type with cdef() and pass its values as
        dicts of fields."""
        raise LibcallError("a pool makes no structure class: each session "
                           "has classes of its own; declare the type with "
                           "cdef() and pass its values as dicts of fields")

    # Sessions in turn.

    def _take(self) -> int:
        """The index of the session free the longest, waiting for one."""
        with self._ready:
            while True:
                if self._closed:
                    raise LibcallError("the pool is closed")
                if self._free:
                    return self._free.popleft()
                if len(self._ended) == len(self.sessions):
                    raise LibcallError("every session of the pool has ended")
                self._ready.wait()

    def _give_back(self, index: int, ended: bool) -> None:
        with self._ready:
            if ended:
                self._ended.add(index)
                self._ready.notify_all()  # Those waiting may wait in vain.
            else:
                self._free.append(index)
                self._ready.notify()

    def _run(self, functions: List[Any], args: Tuple[Any, ...]) -> Any:
        """The outcome of one call, made in a free session (`functions`:
        the function in each session, by index)."""
        index = self._take()
        ended = False
        try:
            return functions[index](*args)
        except SessionEnded as fault:
            ended = not fault.restarted
            raise
        finally:
            self._give_back(index, ended)

    # The end.

    def close(self, timeout: Optional[float] = 5.0) -> List[int]:
        """Ends every session, as Session.close() does (a call still running
        after `timeout` seconds is ended with its process); their exit
        statuses, in order. Calls made after it raise LibcallError."""
        with self._ready:
            self._closed = True
            self._ready.notify_all()
        return [session.close(timeout) for session in self.sessions]

    def __enter__(self) -> "Pool":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class PoolLibrary:
    """A shared library of every session of a pool."""

    def __init__(self, pool: Pool, path: str):
        self._pool = pool
        self.path = path

    def declare(self, c: str, errno: bool = False) -> "PoolFunction":
        """The function that the C prototype `c` declares, declared in every
        session as Library.declare() declares it."""
        return PoolFunction(self._pool, self, self._pool._each(
            lambda s: s.library(self.path).declare(c, errno)))

    def include(self, header: str, defines: Optional[Dict[str, Any]] = None,
                flags: Optional[List[str]] = None) -> "PoolHeader":
        """What the header declares, its functions in this library, in every
        session: a PoolHeader."""
        return PoolHeader(self._pool, header, self._pool._each(
            lambda s: s.library(self.path).include(header, defines, flags)))

    def cdef(self, c: str) -> "PoolHeader":
        """What the C text `c` declares, its functions in this library, in
        every session: a PoolHeader."""
        return PoolHeader(self._pool, c, self._pool._each(
            lambda s: s.library(self.path).cdef(c)))

    def __repr__(self) -> str:
        return f"<libcall.PoolLibrary {self.path!r}>"


class PoolFunction:
    """A function declared in every session of a pool: a call is made in
    one free session (the one free the longest), on the calling thread, as
    Function calls (arguments, outcomes and faults the same), and map()
    spreads many over the sessions. Memory and
    Callback arguments are refused with TypeError: they belong to one
    session's process."""

    def __init__(self, pool: Pool, library: Any,
                 functions: List[Optional[Function]]):
        self._pool = pool
        self._functions = functions
        first = next(f for f in functions if f is not None)
        self.library = library
        self.c = first.c
        self.name = first.name
        self.params = first.params
        self.return_type = first.return_type
        self.variadic = first.variadic

    def __repr__(self) -> str:
        return f"<libcall.PoolFunction {self.name} of {self.library.path!r}>"

    def __call__(self, *args: Any) -> Any:
        _refuse_session_objects(self.name, args)
        return self._pool._run(self._functions, args)

    def with_timeout(self, seconds: float) -> Callable[..., Any]:
        """The function as a callable whose calls may each take `seconds`,
        as Function.with_timeout() gives."""
        seconds_text(seconds)  # Refused now, not at the call.

        def timed(*args: Any) -> Any:
            with time_limit(seconds):
                return self(*args)
        timed.__name__ = timed.__qualname__ = self.name
        return timed

    def map(self, arguments: Iterable[Any], *,
            return_exceptions: bool = False) -> Iterator[Any]:
        """Calls the function once for each item of `arguments` (a tuple of
        arguments, or the argument itself for a function of one parameter),
        the calls spread over the pool's sessions from threads of the
        pool's own, each giving a session a chunk of consecutive items
        sent ahead as Function.map sends them (one item while items take
        longer than a few milliseconds); yields the outcomes in the items'
        order. As concurrent.futures' Executor.map, a call that fails (or
        an item the pool refuses) raises where its outcome would be, once
        the outcomes before it are yielded, and the map ends there (the
        calls already sent finish, the rest of its chunk among them; no
        more start); with `return_exceptions`, each call is sent alone and
        a failure's exception (an Exception) is yielded in its place, and
        the map goes on. A fault of `arguments` itself raises at its place
        either way. The calls start when the iteration does, and the items
        are taken at most a few per session ahead of the next outcome
        yielded; a map closed before its end stops its threads once their
        calls are answered. The time limit of the thread that iterates
        applies to every call; a callable passed for a function pointer
        runs on the pool's threads, and errno is theirs."""
        return spread(self._pool, self._functions, self._arguments,
                      iter(arguments), return_exceptions)

    def _arguments(self, item: Any) -> Tuple[Any, ...]:
        """A map item's arguments, refused as a call's would be."""
        if len(self.params) == 1 and not isinstance(item, tuple):
            args: Tuple[Any, ...] = (item,)
        else:
            args = tuple(item)
        _refuse_session_objects(self.name, args)
        return args


class PoolHeader(NamedAttributes):
    """What a header or a C text declares, in every session of a pool: its
    functions (PoolFunctions) and constants as attributes and in the dicts
    `functions` and `constants`, with `aliases`, `not_found` and
    `passed_over` as Header has them. Its structure classes are each
    session's, and no attribute here: pass structures as dicts of
    fields."""

    def __init__(self, pool: Pool, source: str,
                 headers: List[Optional[Header]]):
        first = next(h for h in headers if h is not None)
        self.source = source
        self.constants: Dict[str, int] = dict(first.constants)
        self.aliases: Dict[str, str] = dict(first.aliases)
        self.not_found: List[str] = list(first.not_found)
        self.passed_over: List[Dict[str, str]] = list(first.passed_over)
        library = PoolLibrary(pool, first.library.path if first.library
                              else "")
        self.functions: Dict[str, PoolFunction] = {
            name: PoolFunction(pool, library,
                               [None if h is None else h.functions[name]
                                for h in headers])
            for name in first.functions}
        self._types = set(first.types) | {
            name.split()[-1] for name in first.types}
        self._names: Dict[str, Any] = dict(self.constants)
        for alias, name in self.aliases.items():
            if name in self.functions:
                self._names[alias] = self.functions[name]
        self._names.update(self.functions)

    def __repr__(self) -> str:
        return (f"<libcall.PoolHeader {self.source!r}: "
                f"{len(self.functions)} functions, {len(self.constants)} "
                "constants>")

    def _missing(self, name: str) -> None:
        if name in self._types:
            raise AttributeError(f"{name} is a type, whose classes are each "
                                 "session's: pass its values as dicts of "
                                 "fields")
        super()._missing(name)
