"""The conversation with one session's process: requests out, answers in.

Every request carries a tag that its answer repeats, so that an answer
reaches the request it belongs to however callback lines cross them; the
callback lines are served wherever they come (while a request waits for its
answer, and between requests by a thread of its own while a lasting
callback lives). One thread speaks at a time; a callable that a callback
runs may make requests of its own on the same thread.

It knows callbacks by what it asks of them alone (a Converter of a line's
values, a Lasting callback's callable), which callbacks.Signature and
callbacks.Callback are.
"""

from __future__ import annotations

import threading
import warnings
from typing import Any, Callable, Dict, List, Optional, Protocol, Set

from .between import IdleServer
from .channel import Channel, Ended
from .containment import TIME_LIMIT, current_time_limit
from .errors import CallFailed, CallTimedOut, LibcallError, SessionEnded
from .exchange import (ENDING, MAX_LINE, Converter, report, request_of,
                       returned_or_raise, row_reached, too_long)
from .wire import dumps, loads

__all__ = ["Conversation", "Lasting"]


class Lasting(Protocol):
    """A callback that outlives the call it was made in (callbacks.Callback
    is one), served by its name whenever its lines come."""

    callable: Callable[..., Any]
    signature: Converter
    freed: bool  # Set by the session when the process it lived in ends.


class _Frame:
    """A request waiting for its answer."""

    __slots__ = ("tag", "line", "callables", "signatures", "raised")

    def __init__(self, tag: int, line: bytes,
                 callables: Optional[Dict[str, Callable[..., Any]]],
                 signatures: Optional[Dict[str, Converter]]):
        self.tag = tag
        self.line = line
        self.callables = callables
        self.signatures = signatures
        self.raised: Optional[BaseException] = None


class Conversation:
    """A session's process and what is said with it."""

    def __init__(self, make_channel: Callable[[], Channel],
                 on_end: Callable[[SessionEnded], bool]):
        """Starts the process, through the channel that `make_channel`
        makes (again at each restart); `on_end` is told when it ends, and
        says whether it started it again. Raises ProgramNotFound,
        OSError."""
        self._make_channel = make_channel
        self._on_end = on_end
        self.lock = threading.RLock()
        self.channel = make_channel()
        self.generation = 0  # Of the process: one more at each restart.
        self.lasting: Dict[str, Lasting] = {}  # Lasting callbacks, by name.
        self.closed = False
        self._tag = 0
        self._answers: Dict[int, Dict[str, Any]] = {}  # Came for another.
        self._abandoned: Set[int] = set()  # Tags nobody waits for now.
        self._frames: List[_Frame] = []
        self._inside: List[Optional[int]] = []  # Callback lines' ids.
        self._ended: Optional[SessionEnded] = None  # For good.
        self.ended_meanwhile: Optional[SessionEnded] = None
        self.idle = IdleServer(self)  # Serves between requests.

    # Requests.

    def head(self) -> bytes:
        """A new request line's beginning: its tag, and the id of the
        callback line it is sent from inside (which has it served on the
        thread that called). Call with the lock held."""
        self._tag = tag = self._tag + 1
        head = b'{"tag": %d, ' % tag
        if self._inside:
            inside = self._inside[-1]
            if inside is not None:
                head += b'"in": %d, ' % inside
        limit = current_time_limit()
        if limit is not None:
            head += b'"timeout": %s, ' % limit
        return head

    def call(self, body: bytes,
             callables: Optional[Dict[str, Callable[..., Any]]] = None,
             signatures: Optional[Dict[str, Converter]] = None
             ) -> Dict[str, Any]:
        """Sends the request whose members are `body`, serves what comes
        until its answer, and returns it. Raises CallFailed for an error
        document (or what a callback of it raised), SessionEnded when the
        process ends."""
        with self.lock:
            if self.closed or self._ended is not None or \
                    self.ended_meanwhile is not None or self.channel.broken:
                self.check_open()
            line = self.head() + body + b"}\n"
            if len(line) > MAX_LINE:
                too_long(line)
            tag = self._tag
            frame = _Frame(tag, line, callables, signatures)
            frames = self._frames
            frames.append(frame)
            sent = False
            try:
                self.write(line)
                sent = True
                # The answer that comes next is most often this one's.
                answer = None if self._answers else \
                    loads(self.read_line())
                if answer is not None and answer.get("tag") == tag:
                    del answer["tag"]
                else:
                    if answer is not None:
                        self.take(answer)
                    answer = self.wait(tag)
            except SessionEnded as ended:
                if ended.request is None and sent:
                    ended.request = request_of(line)
                raise
            except BaseException:
                # Given up (an interrupt): its answer, when it comes, is
                # nobody's.
                self._abandoned.add(tag)
                raise
            finally:
                frames.pop()
                if self.idle.running:
                    self.idle.wake()
            if "error" in answer:
                if answer["error"].startswith(ENDING):
                    self.end(answer["error"], request_of(line))
                if frame.raised is not None:
                    raise frame.raised
                raise CallFailed(answer["error"])
        if frame.raised is not None:
            report(frame.raised)
        return answer

    def result(self, message: Dict[str, Any]) -> Any:
        """The result of the request `message` (a dict)."""
        return self.call(dumps(message)[1:-1].encode())["result"]

    def send_many(self, lines: List[bytes]) -> List[Any]:
        """Sends `lines` (whole request lines, from head()) at once and
        reads their answers, in order, as they come; returns the answers
        that came, and last, if the process ended before the rest, the
        SessionEnded that says so (whose `request` is the first line left
        without an answer). Call with the lock held."""
        answers: List[Any] = []
        tags = [int(line[8:line.index(b",")]) for line in lines]
        try:
            for line in lines:
                too_long(line)
            self.write(b"".join(lines))
            for tag in tags:
                answer = self.wait(tag)
                error = answer.get("error")
                if error is not None and error.startswith(ENDING):
                    self.end(error, request_of(lines[len(answers)]))
                answers.append(answer)
        except SessionEnded as ended:
            if ended.request is None:
                ended.request = request_of(lines[len(answers)])
            answers.append(ended)
        except BaseException:
            self._abandoned.update(tags[len(answers):])
            raise
        finally:
            self.idle.wake()
        return answers

    def wait(self, tag: int) -> Dict[str, Any]:
        """Reads lines until the answer tagged `tag`, serving callback lines
        and keeping answers that are others'."""
        answers = self._answers
        while True:
            answer = answers.pop(tag, None)
            if answer is not None:
                return answer
            document = loads(self.read_line())
            if document.get("tag") == tag:
                del document["tag"]
                return document
            self.take(document)

    def take(self, document: Dict[str, Any]) -> None:
        """A line that no request waiting on this thread asked for: an
        answer another waits for (kept), or that nobody does (dropped), or a
        callback line (served)."""
        came_for = document.pop("tag", None)
        if came_for is not None:
            if came_for in self._abandoned:
                self._abandoned.discard(came_for)
            else:
                self._answers[came_for] = document
        elif "callback" in document:
            self.serve_callback(document)
        else:
            warnings.warn(f"libcall answered a line this session did not "
                          f"send: {document!r:.200}", RuntimeWarning)

    # Callbacks.

    def serve_callback(self, document: Dict[str, Any]) -> None:
        """Answers a callback line with the callable it names: a lasting
        callback's when the line has an id, else the innermost waiting
        request's. What the callable raises fails the request."""
        name = document["callback"]
        line_id = document.get("id")
        function = signature = None
        if line_id is not None:
            lasting = self.lasting.get(name)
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
            self._fail_callback(LibcallError(
                f"no Python callable for the callback {name!r}"), tail)
            return
        generation = self.generation
        self._inside.append(line_id)
        try:
            value = returned_or_raise(signature, function, document["args"])
            reply = b'{"return": ' + dumps(value).encode() + tail
        except SessionEnded:
            raise
        except BaseException as raised:  # Failing the call, then raised.
            if generation != self.generation:
                raise self.ended_meanwhile_error() from raised
            self._fail_callback(raised, tail)
            if not isinstance(raised, Exception):
                raise
            return
        finally:
            self._inside.pop()
        if generation != self.generation:
            # The process that asked ended while the callable ran.
            raise self.ended_meanwhile_error()
        self.write(reply)

    def _fail_callback(self, raised: BaseException, tail: bytes) -> None:
        """Answers a callback with a return that fails it, then has the
        call it served raise `raised` (or reports it, between calls)."""
        text = f"{type(raised).__name__}: {raised}"
        self.write(b'{"return": null, "error": ' + dumps(text).encode() +
                   tail)
        if self._frames:
            frame = self._frames[-1]
            if frame.raised is None:
                frame.raised = raised
        else:
            report(raised)

    # Writing, reading, the end.

    def write(self, data: bytes) -> None:
        try:
            self.channel.write(data)
        except Ended:
            self.end()

    def read_line(self) -> bytes:
        try:
            return self.channel.read_line()
        except Ended:
            self.end()
            raise  # Not reached: end() raises.

    def end(self, error: Optional[str] = None, request: Any = None) -> None:
        """The process ended: raises SessionEnded, after the session started
        it again if it does. `error` is what its answer said, if it said
        why; `request` the request it was serving, when known."""
        status, signal_name, written = self.channel.ending()
        said = error if error is not None else written
        kind = (CallTimedOut if said is not None and said.startswith(TIME_LIMIT)
                else SessionEnded)
        ended = kind(status, signal_name, said, request)
        ended.row = row_reached(self.channel.batch_progress(), said)
        self._answers.clear()
        self._abandoned.clear()
        if not self.closed and self._on_end(ended):
            ended.restarted = True
        else:
            self._ended = ended
        raise ended

    def has_ended(self) -> bool:
        """Whether the process has ended for good, or ended between
        requests and is not started again yet: what it held is gone."""
        return self._ended is not None or self.ended_meanwhile is not None

    def ended_meanwhile_error(self) -> SessionEnded:
        return SessionEnded(None, None, "the process that called back ended "
                            "while the callback ran", restarted=True)

    def restart(self) -> None:
        """A new process in place of the one that ended; what native code
        held is gone with it."""
        old = self.channel
        self.channel = self._make_channel()
        old.close(timeout=1)
        self.generation += 1
        self.lasting.clear()

    def replay(self, request: Callable[[], Any]) -> Any:
        """Runs `request` (a declaration made again after a restart) as a
        request of its own, outside the frames of those the end
        interrupted."""
        frames, inside = self._frames, self._inside
        self._frames, self._inside = [], []
        try:
            return request()
        finally:
            self._frames, self._inside = frames, inside

    def check_open(self) -> None:
        if self.closed:
            raise LibcallError("the session is closed")
        if self._ended is not None:
            raise SessionEnded(self._ended.status, self._ended.signal,
                               self._ended.error)
        if self.ended_meanwhile is not None:
            ended, self.ended_meanwhile = self.ended_meanwhile, None
            raise ended
        if self.channel.broken:
            self.end("a request was left half written (interrupted), so "
                     "the process was ended")

    def kill(self) -> None:
        """Ends the process at once, from any thread, stopped or not; a
        call waiting on it raises SessionEnded (and the session starts
        again if it restarts)."""
        self.channel.kill()

    def close(self, timeout: Optional[float] = 5.0) -> int:
        """Ends the process, from any thread, within `timeout` seconds
        (None: for ever) even while a call runs or the process is stopped:
        a call waiting on another thread then raises SessionEnded. Its
        exit status (the negative signal number for a signal); again, the
        same."""
        self.closed = True
        if not self.lock.acquire(blocking=False):
            # A request is under way on another thread, which reads and
            # writes the pipes: the process is ended under it, and the
            # pipes are left to be given back with the channel.
            return self.channel.stop(timeout)
        try:
            self.idle.stop()
            return self.channel.close(timeout)
        finally:
            self.lock.release()
