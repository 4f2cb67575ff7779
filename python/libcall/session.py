"""A session: one libcall process that serves many calls.

Libraries stay open and what native code keeps lives from call to call.
Every request carries a tag that its answer repeats, so that answers are
matched to their requests however callback lines cross them; callback
lines are served wherever they come: while a call waits for its answer,
inside map(), and between calls (a thread of the session's own serves
them while it holds a lasting callback).
"""

from __future__ import annotations

import json
import os
import select
import sys
import threading
import warnings
from typing import (IO, Any, Callable, Dict, Iterable, Iterator, List,
                    Optional, Tuple, Union)

from .callbacks import Callback, Signature, describe, returned_or_raise
from .channel import Channel, Ended
from .errors import CallFailed, LibcallError, SessionEnded
from .functions import Function, Library, with_bytes_as_base64
from .memory import Memory, type_name
from .program import Program, find_program
from .shapes import BYTE_TYPES, Shapes
from .wire import dumps as _dumps, loads as _loads

__all__ = ["Session"]

# How libcall's answer begins when the called code ended the process.
_ENDED_BY_CALLED_CODE = "the called code ended the process"
# Calls sent ahead of their answers at most, in one batch of map().
_BATCH = 2048


class _Frame:
    """A request waiting for its answer."""

    __slots__ = ("tag", "line", "callables", "signatures", "raised")

    def __init__(self, tag: int, line: bytes,
                 callables: Optional[Dict[str, Callable[..., Any]]],
                 signatures: Optional[Dict[str, Signature]]):
        self.tag = tag
        self.line = line
        self.callables = callables
        self.signatures = signatures
        self.raised: Optional[BaseException] = None


def _request_of(line: bytes) -> Any:
    """The request a line carried, as the dict that was sent."""
    try:
        request = json.loads(line)
    except ValueError:
        return line
    if isinstance(request, dict):
        request.pop("tag", None)
        request.pop("in", None)
    return request


class Session:
    """A running `libcall --session`; use it as a context manager, or
    close() it.

    `program` is the libcall program (a path, or a command list), found as
    libcall.find_program() says when None. With `restart`, a process that
    ends is started again at once and what was declared (libraries'
    functions, structures) is declared again, so that the Function and
    structure objects go on working; memory and lasting callbacks do not
    survive, and the SessionEnded raised says so. `stderr` is where the
    process's standard error goes (the host's own when None).

    A session may be used from several threads: one request is under way
    at a time, the others wait. A callback's callable runs on the thread
    that is waiting for an answer when its line comes, and may call on the
    session itself.
    """

    def __init__(self, program: Optional[Program] = None, *,
                 restart: bool = False, stderr: Optional[IO] = None):
        self._command = find_program(program)
        self._restart = restart
        self._stderr = stderr
        self._lock = threading.RLock()
        self._shapes = Shapes()
        self._generation = 0
        self._tag = 0
        self._answers: Dict[int, Dict[str, Any]] = {}  # Came for another.
        self._frames: List[_Frame] = []
        self._inside: List[Optional[int]] = []  # Callback lines' ids.
        self._lasting: Dict[str, Callback] = {}
        self._declared: List[Tuple[str, Any]] = []  # What a restart redoes.
        self._layouts: Dict[str, Dict[str, Any]] = {}
        self._callback_count = 0
        self._closed = False
        self._idle: Optional[threading.Thread] = None
        self._idle_wake = os.pipe()
        self._ended_meanwhile: Optional[SessionEnded] = None
        self._ended: Optional[SessionEnded] = None  # For good.
        self._channel = Channel(self._command, stderr)

    # The public surface.

    def library(self, path: str) -> Library:
        """The shared library `path` (a name the loader finds, or a path);
        it is opened when a function of it is first declared."""
        return Library(self, path)

    def struct(self, c: str) -> type:
        """The class of the structure that the C text `c` declares
        ("struct point { int x; int y; }", or with typedefs): instances
        are made with fields by keyword or in order, passed where the
        structure is taken, and made from what functions return. The type
        names it declares ("struct point", a typedef's) are the session's.
        Raises CallFailed for a text that does not read."""
        text = c.strip()
        if not text.endswith(";"):
            text += ";"
        answer = self._result({"declare": {"c": text}})
        classes = self._shapes.make_classes(answer.get("types", []))
        if not classes:
            raise LibcallError("the text declares no structure: " + c)
        self._declared.append(("types", text))
        return classes[-1]

    def alloc(self, data_type: Any, count: Optional[int] = None,
              value: Any = None) -> Memory:
        """Zeroed room for `count` values of `data_type` (a type name or a
        structure class; one value when `count` is None) that lives until
        it is freed or the session ends, with `value` written into it as
        Memory.write() writes it."""
        description: Dict[str, Any] = {"data_type": type_name(data_type)}
        if count is not None:
            description["count"] = count
        if isinstance(value, (bytes, bytearray, memoryview)) and count:
            # Written in pieces, as long as they are.
            memory = self.alloc(data_type, count)
            memory.write(value)
            return memory
        if value is not None:
            if (count is not None and isinstance(
                    value, (bytes, bytearray, memoryview)) and
                    (description["data_type"] in BYTE_TYPES or
                     description["data_type"] == "char")):
                description["encoding"] = "base64"
            encoder = self._shapes.coders(description)[0]
            description["value"] = encoder(value) if encoder is not None \
                else value
        address = self._result({"alloc": description})
        return Memory(self, address, data_type, count, owned=True)

    def at(self, address: int, data_type: Any,
           count: Optional[int] = None) -> Memory:
        """A view of memory native code owns at `address` (an int), holding
        `count` values of `data_type`, to read or write; it cannot be
        freed here."""
        return Memory(self, int(address), data_type, count, owned=False)

    def callback(self, signature: Union[str, Dict[str, Any]],
                 function: Callable[..., Any]) -> Callback:
        """A callback that lives until it is freed or the session ends:
        native code may keep it and call it later, on any thread.
        `signature` is a C prototype ("int cmp(const int *a, const int
        *b)": values as themselves, pointed-to values and texts read for
        the callable) or libcall's {"params": [...], "return_type": ...}.
        Raises CallFailed for a signature that does not read."""
        self._callback_count += 1
        name = f"{describe(function)}_{self._callback_count}"
        if isinstance(signature, str):
            answer = self._result({"declare": {"callback": name,
                                               "c": signature}})
            address, described = answer["address"], answer["function"]
        else:
            address = self._result({"declare": {"callback": name,
                                                "function": signature}})
            described = signature
        made = Callback(self, name, address, Signature(self, described),
                        function)
        with self._lock:
            self._lasting[name] = made
            self._start_idle_server()
        return made

    def layout(self, data_type: Any) -> Dict[str, Any]:
        """{"size", "align"} of a type, and "fields" (name, offset, size)
        of a structure, as the platform's C compiler lays it out."""
        name = type_name(data_type)
        key = name if isinstance(name, str) else json.dumps(name)
        found = self._layouts.get(key)
        if found is None:
            found = self._result({"layout": name})
            self._layouts[key] = found
        return found

    def close(self) -> int:
        """Ends the session; its exit status (the negative signal number
        when a signal ended it). Safe in every state, after a crash too."""
        with self._lock:
            if self._closed:
                return self._status
            self._closed = True
            self._stop_idle_server()
            self._status = self._channel.close()
            for fd in self._idle_wake:
                os.close(fd)
            return self._status

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # Requests.

    def _next_tag(self) -> int:
        self._tag += 1
        return self._tag

    def _head(self, tag: int) -> bytes:
        """A request line's beginning: its tag, and the id of the callback
        line it is sent from inside, which has it served on the thread
        that called."""
        inside = self._inside[-1] if self._inside else None
        if inside is not None:
            return b'{"tag": %d, "in": %d, ' % (tag, inside)
        return b'{"tag": %d, ' % tag

    def _call(self, body: bytes,
              callables: Optional[Dict[str, Callable[..., Any]]] = None,
              signatures: Optional[Dict[str, Signature]] = None
              ) -> Dict[str, Any]:
        """Sends the request whose members are `body` and serves what comes
        until its answer, which it returns. Raises CallFailed for an error
        document (or what a callback of it raised), SessionEnded when the
        process ends."""
        with self._lock:
            self._check_open()
            tag = self._next_tag()
            line = self._head(tag) + body + b"}\n"
            frame = _Frame(tag, line, callables, signatures)
            self._frames.append(frame)
            try:
                self._write(line)
                answer = self._await(tag)
            except SessionEnded as ended:
                if ended.request is None:
                    ended.request = _request_of(line)
                raise
            finally:
                self._frames.pop()
                self._wake_idle_server()
        if "error" in answer:
            if answer["error"].startswith(_ENDED_BY_CALLED_CODE):
                self._ended_by(answer["error"], line)
            if frame.raised is not None:
                raise frame.raised
            raise CallFailed(answer["error"])
        if frame.raised is not None:
            self._unraisable(frame.raised)
        return answer

    def _result(self, message: Dict[str, Any]) -> Any:
        """The result of a request given as a dict."""
        return self._call(_dumps(message)[1:-1].encode())["result"]

    _memory_request = _result

    def _await(self, tag: int) -> Dict[str, Any]:
        """Reads lines until the answer tagged `tag`, serving callback lines
        and keeping answers that are others'."""
        answers = self._answers
        while True:
            answer = answers.pop(tag, None)
            if answer is not None:
                return answer
            line = self._read_line()
            document = _loads(line)
            came_for = document.pop("tag", None)
            if came_for == tag:
                return document
            if came_for is not None:
                answers[came_for] = document
            elif "callback" in document:
                self._serve_callback(document)
            else:
                warnings.warn(f"libcall answered a line this session did not "
                              f"send: {line[:200]!r}", RuntimeWarning)

    def _serve_callback(self, document: Dict[str, Any]) -> None:
        """Answers a callback line with the callable it names: a lasting
        callback's when the line has an id, else the innermost waiting
        request's. What the callable raises fails the request."""
        name = document["callback"]
        line_id = document.get("id")
        function = signature = None
        if line_id is not None:
            lasting = self._lasting.get(name)
            if lasting is not None:
                function, signature = lasting.callable, lasting.signature
        else:
            for frame in reversed(self._frames):
                if frame.callables is not None and name in frame.callables:
                    function = frame.callables[name]
                    signature = frame.signatures.get(name) \
                        if frame.signatures else None
                    break
        tail = b"}\n" if line_id is None else b', "id": %d}\n' % line_id
        if function is None:
            missing = LibcallError(
                f"no Python callable for the callback {name!r}")
            self._callback_raised(missing)
            self._write(b'{"return": null, "error": ' +
                        _dumps(str(missing)).encode() + tail)
            return
        self._inside.append(line_id)
        try:
            value = returned_or_raise(signature, function, document["args"])
            reply = b'{"return": ' + _dumps(value).encode() + tail
        except SessionEnded:
            raise
        except BaseException as raised:  # Failing the call, then raised.
            self._callback_raised(raised)
            text = f"{type(raised).__name__}: {raised}"
            self._write(b'{"return": null, "error": ' + _dumps(text).encode() +
                        tail)
            if not isinstance(raised, Exception):
                raise
            return
        finally:
            self._inside.pop()
        self._write(reply)

    def _callback_raised(self, raised: BaseException) -> None:
        if self._frames:
            frame = self._frames[-1]
            if frame.raised is None:
                frame.raised = raised
        else:
            self._unraisable(raised)

    @staticmethod
    def _unraisable(raised: BaseException) -> None:
        """What a callback raised where no call fails for it (one called
        between calls): told as Python tells exceptions nobody catches."""
        hook = getattr(sys, "unraisablehook", None)
        if hook is None:
            raise raised
        hook(type("UnraisableHookArgs", (), {
            "exc_type": type(raised), "exc_value": raised,
            "exc_traceback": raised.__traceback__,
            "err_msg": "Exception in a libcall callback called between calls",
            "object": None})())

    def _write(self, data: bytes) -> None:
        try:
            self._channel.write(data)
        except Ended:
            self._end()

    def _read_line(self) -> bytes:
        try:
            return self._channel.read_line()
        except Ended:
            self._end()
            raise  # Not reached: _end raises.

    def _ended_by(self, error: str, line: bytes) -> None:
        """The called code ended the process, whose answer said so: raises
        SessionEnded as _end does, naming the request."""
        with self._lock:
            try:
                self._end(error)
            except SessionEnded as ended:
                ended.request = _request_of(line)
                raise

    def _end(self, error: Optional[str] = None) -> None:
        """The process ended: raises SessionEnded, after starting it again
        when the session restarts. `error` is what its answer said, if it
        said why."""
        status, signal_name, written = self._channel.ending()
        ended = SessionEnded(status, signal_name,
                             error if error is not None else written)
        self._answers.clear()
        if self._restart and not self._closed:
            self._start_again()
            ended.restarted = True
        else:
            self._ended = ended
        raise ended

    def _start_again(self) -> None:
        """A new process, with what was declared declared again."""
        old = self._channel
        self._channel = Channel(self._command, self._stderr)
        old.close()
        self._generation += 1
        for callback in self._lasting.values():
            callback.freed = True
        self._lasting.clear()
        self._layouts.clear()
        frames, inside = self._frames, self._inside
        self._frames, self._inside = [], []
        try:
            for kind, what in self._declared:
                if kind == "types":
                    self._result({"declare": {"c": what}})
                else:
                    what.handle = self._declare_handle(what.library, what.c)[
                        "id"]
        finally:
            self._frames, self._inside = frames, inside

    def _check_open(self) -> None:
        if self._closed:
            raise LibcallError("the session is closed")
        if self._ended is not None:
            raise SessionEnded(self._ended.status, self._ended.signal,
                               self._ended.error)
        if self._ended_meanwhile is not None:
            ended, self._ended_meanwhile = self._ended_meanwhile, None
            raise ended

    def _check_alive(self, generation: int, what: str) -> None:
        if generation != self._generation:
            raise LibcallError(
                f"this {what} belonged to a session process that ended: "
                "memory and lasting callbacks do not survive a restart")

    # Declarations.

    def _declare_handle(self, library: Library, c: str) -> Dict[str, Any]:
        """Declares the C prototype `c` of `library`; the answer, as JSON
        declares it (counted bytes carried as base64)."""
        answer = self._result({"declare": {"lib_path": library.path,
                                           "c": c}})
        self._shapes.make_classes(answer.get("types", []))
        params = with_bytes_as_base64(answer["params"])
        if params is None:
            return answer
        # Declared again in JSON, its bytes as base64 rather than arrays.
        self._result({"undeclare": answer["id"]})
        declaration = {"lib_path": library.path,
                       "func_name": answer["func_name"], "params": params,
                       "return_type": answer["return_type"]}
        if answer.get("variadic"):
            declaration["variadic"] = True
        handle = self._result({"declare": declaration})
        return dict(answer, params=params, id=handle)

    def _declare_function(self, library: Library, c: str) -> Function:
        function = Function(self, library, c, self._declare_handle(library,
                                                                   c))
        self._declared.append(("function", function))
        return function

    def _free_callback(self, callback: Callback) -> None:
        with self._lock:
            self._check_alive(callback._generation, "callback")
            self._result({"undeclare": callback.name})
            callback.freed = True
            self._lasting.pop(callback.name, None)

    # Many calls.

    def _map(self, function: Function,
             arguments: Iterator[Tuple[Any, ...]]) -> Iterator[Any]:
        done: List[Any] = []
        batch: List[Tuple[Any, ...]] = []
        for args in arguments:
            if function.calls_back or self._lasting:
                # A callback may come: one call at a time.
                try:
                    outcome = function(*args)
                except SessionEnded as ended:
                    ended.answers = done
                    raise
                done.append(outcome)
                yield outcome
                continue
            batch.append(args)
            if len(batch) == _BATCH:
                yield from self._batch(function, batch, done)
                batch = []
        if batch:
            yield from self._batch(function, batch, done)

    def _batch(self, function: Function, batch: List[Tuple[Any, ...]],
               done: List[Any]) -> Iterator[Any]:
        """Sends the calls of `batch` at once, then reads their answers;
        yields their outcomes in order."""
        with self._lock:
            self._check_open()
            lines = []
            tags = []
            for args in batch:
                fixed, varargs = args, []
                if function.variadic and len(args) > function._arity:
                    fixed = args[:function._arity]
                    varargs = list(args[function._arity:])
                body, _ = function._line(fixed, varargs)
                tag = self._next_tag()
                tags.append(tag)
                lines.append(self._head(tag) + body + b"}\n")
            answers = []
            try:
                self._write(b"".join(lines))
                for tag in tags:
                    answers.append(self._await(tag))
            except SessionEnded as ended:
                ended.request = _request_of(lines[len(answers)])
                ended.answers = done + [
                    function._outcome(a) for a in answers if "error" not in a]
                raise
            finally:
                self._wake_idle_server()
        for index, answer in enumerate(answers):
            if "error" in answer:
                if answer["error"].startswith(_ENDED_BY_CALLED_CODE):
                    try:
                        self._ended_by(answer["error"], lines[index])
                    except SessionEnded as ended:
                        ended.answers = list(done)
                        raise
                raise CallFailed(answer["error"])
            outcome = function._outcome(answer)
            done.append(outcome)
            yield outcome

    # Between calls.

    def _start_idle_server(self) -> None:
        if self._idle is None or not self._idle.is_alive():
            self._idle = threading.Thread(target=self._serve_between_calls,
                                          name="libcall callbacks",
                                          daemon=True)
            self._idle.start()

    def _stop_idle_server(self) -> None:
        idle, self._idle = self._idle, None
        if idle is not None and idle is not threading.current_thread():
            os.write(self._idle_wake[1], b"x")
            self._lock.release()
            try:
                idle.join(timeout=5)
            finally:
                self._lock.acquire()

    def _wake_idle_server(self) -> None:
        """A callback line kept in the buffer would not wake the thread that
        serves between calls, which waits on the pipe."""
        if self._idle is not None and self._channel.has_line():
            os.write(self._idle_wake[1], b"x")

    def _serve_between_calls(self) -> None:
        """Serves the callback lines that come while no call waits, for as
        long as the session holds a lasting callback."""
        me = threading.current_thread()
        while True:
            channel = self._channel
            try:
                select.select([channel.process.stdout, self._idle_wake[0]],
                              [], [])
            except (OSError, ValueError):
                return
            with self._lock:
                if self._idle is not me or self._closed:
                    return
                while True:
                    ready, _, _ = select.select([self._idle_wake[0]], [], [],
                                               0)
                    if not ready:
                        break
                    os.read(self._idle_wake[0], 64)
                try:
                    while self._channel.readable(0):
                        line = self._read_line()
                        document = _loads(line)
                        came_for = document.pop("tag", None)
                        if came_for is not None:
                            self._answers[came_for] = document
                        elif "callback" in document:
                            self._serve_callback(document)
                except SessionEnded as ended:
                    self._ended_meanwhile = ended
                    if not ended.restarted:
                        return
                if not self._lasting:
                    self._idle = None
                    return
