"""A session: one libcall process that serves many calls.

Libraries stay open and what native code keeps lives from call to call.
The session declares functions, structures and callbacks, gives memory,
and, when it restarts, starts its process again and declares again what
was declared.
"""

from __future__ import annotations

import json
import os
import weakref
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Optional,
                    Tuple, Union)

from .batches import map_buffers, run_map
from .callbacks import Callback, Signature, describe
from .channels import channel_maker
from .containment import Limits, Sandbox, command_options, time_limit
from .conversation import Conversation
from .errors import CallFailed, LibcallError, SessionEnded
from .functions import Function, Library, with_bytes_as_base64
from .headers import Header
from .memory import Memory, in_place, read_many, size_of, type_name
from .program import Program, find_program
from .shapes import RAW_TYPES, Shapes

__all__ = ["Session"]


class Session:
    """A running `libcall --session`; use it as a context manager, or
    close() it (a session no longer referred to is closed when it is
    collected).

    `program` is the libcall program (a path, or a command list), found as
    libcall.find_program() says when None. With `restart`, a process that
    ends is started again at once, in the folder the session began in, and
    what was declared (functions, structures) is declared again, so that
    Function and structure objects go on working; memory and lasting
    callbacks do not survive, and the SessionEnded raised says so.
    `stderr` is where the process's standard error goes: the host's own
    when None, or a file (text or binary) or a descriptor. `channel` is
    what the requests travel through: "shm" (memory shared with the
    process, where session memory lies too), "pipe", or "auto" (shm where
    it can be had, else the pipes); None takes the LIBCALL_CHANNEL
    environment variable's, else "auto".

    Containment, for the process's whole life: `timeout` is the seconds
    each request may take (the time the host takes to answer callbacks not
    counted; time_limit() and Function.with_timeout() give others); past
    it the process ends and the call raises CallTimedOut. `limits` are
    resource limits (a Limits, or a dict of its fields), `sandbox` what the
    native code may reach (a Sandbox).

    A session may be used from several threads: one request is under way
    at a time, the others wait. A callback's callable runs on the thread
    that is waiting for an answer when its line comes, and may call on the
    session itself.
    """

    def __init__(self, program: Optional[Program] = None, *,
                 restart: bool = False, stderr: Any = None,
                 timeout: Optional[float] = None,
                 limits: Union[Limits, Dict[str, int], None] = None,
                 sandbox: Optional[Sandbox] = None,
                 channel: Optional[str] = None):
        make_channel = channel_maker(
            find_program(program), command_options(timeout, limits, sandbox),
            stderr, os.getcwd(), channel)
        self._restart = restart
        self._shapes = Shapes()
        self._declared: List[Tuple[str, Any]] = []  # What a restart redoes.
        self._layouts: Dict[str, Dict[str, Any]] = {}
        self._callback_count = 0
        # The conversation tells its end to the session without keeping it
        # alive, so that a session no longer referred to is collected.
        me = weakref.ref(self)

        def on_end(ended: SessionEnded) -> bool:
            session = me()
            return session is not None and session._on_end(ended)

        self._conversation = Conversation(make_channel, on_end)
        # A call's request, straight to the conversation: the protocols'
        # _call (a call made one at a time pays for every frame).
        self._call = self._conversation.call
        self._closer = weakref.finalize(self, self._conversation.close, 1)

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
        Raises CallFailed for a text that does not read, LibcallError for
        one that declares no structure (its names are declared still)."""
        text = c.strip()
        if not text.endswith(";"):
            text += ";"
        answer = self._result({"declare": {"c": text}})
        self._declared.append(("types", text))
        classes = self._shapes.make_classes(answer.get("types", []))
        if not classes:
            raise LibcallError("the text declares no structure: " + c)
        return classes[-1]

    def include(self, header: str, libraries: Union[str, List[str]], *,
                defines: Optional[Dict[str, Any]] = None,
                flags: Optional[List[str]] = None) -> Header:
        """Every function, constant and structure that the header `header`
        ("zlib.h") declares, as the system's C preprocessor reads it (with
        `defines`, NAME: VALUE, and the compiler's `flags`): a Header whose
        attributes they are (`lib.compress`, `lib.Z_OK`, `lib.z_stream`),
        its functions found in `libraries` (a path, or a list tried in
        turn). Raises CallFailed when there is no preprocessor, or the
        header is not found or does not read."""
        return self._include(header, libraries, defines, flags)

    def cdef(self, c: str) -> Header:
        """The types and constants that the C text `c` declares (structures,
        enumerations, typedefs, #define'd integer constants), the session's
        from now on: a Header of them. Functions are declared with their
        library (Library.cdef). Raises CallFailed for a text that does not
        read."""
        return self._cdef(c, None)

    def alloc(self, data_type: Any, count: Optional[int] = None,
              value: Any = None) -> Memory:
        """Zeroed room for `count` values of `data_type` (a type name or a
        structure class; one value when `count` is None) that lives until
        it is freed or the session ends, with `value` written into it as
        Memory.write() writes it."""
        description: Dict[str, Any] = {"data_type": type_name(data_type)}
        byte_type = description["data_type"] in RAW_TYPES
        if isinstance(value, (bytes, bytearray, memoryview)):
            if count is None and byte_type and len(value) == 1:
                value = bytes(value)[0]  # One byte: its value.
            else:
                # Bytes are written as Memory.write writes them: in pieces,
                # as long as they are.
                memory = self.alloc(data_type, count)
                memory.write(value)
                return memory
        if count is not None:
            description["count"] = count
        if value is not None:
            encoder = self._shapes.coders(description)[0]
            description["value"] = encoder(value) if encoder is not None \
                else value
        address = self._result({"alloc": description})
        channel = self._conversation.channel
        if channel.shared:
            view = channel.region(address, size_of(self, data_type, count))
            if view is not None:
                return in_place(self, address, data_type, count, view)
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
        conversation = self._conversation
        with conversation.lock:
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
            made = Callback(self, name, address,
                            Signature(self._shapes, described), function)
            conversation.lasting[name] = made
            conversation.idle.start()
        return made

    def read_many(self, places: Iterable[Any]) -> List[Any]:
        """The values at many places, read in one request: each a Memory
        (read as Memory.read reads it) or an (address, data_type, count)
        tuple, count None (or left out) for one value; bytes for a count of
        the byte types or char. Raises CallFailed for the first that cannot
        be read, naming it by its place from 1 ("reads 2: ...")."""
        return read_many(self, places)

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

    def time_limit(self, seconds: float) -> Any:
        """A context manager: within it, each request this thread makes may
        take `seconds`, whatever the session's own limit; one past it ends
        the process and raises CallTimedOut."""
        return time_limit(seconds)

    def kill(self) -> None:
        """Ends the process at once, from any thread, while a call runs or
        the process is stopped: the call waiting on it raises SessionEnded
        (restarted, when the session restarts; else the session has
        ended)."""
        self._conversation.kill()

    def close(self, timeout: Optional[float] = 5.0) -> int:
        """Ends the session; its exit status (the negative signal number
        when a signal ended it). A call still running after `timeout`
        seconds (None: for ever) is ended with its process. Safe in every
        state, after a crash too."""
        self._closer.detach()
        return self._conversation.close(timeout)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # What the package's other modules ask of a session: the members their
    # protocols name (CallbackSession, MemorySession, FunctionSession,
    # HeaderSession), which do not import this module.

    @property
    def _generation(self) -> int:
        return self._conversation.generation

    def _result(self, message: Dict[str, Any]) -> Any:
        return self._conversation.result(message)

    _memory_request = _result

    def _map(self, function: Function,
             arguments: Iterable[Any]) -> Iterator[Any]:
        return run_map(self._conversation, function, arguments)

    def _map_buffers(self, function: Function,
                     buffers: Tuple[Any, ...]) -> Any:
        return map_buffers(self._conversation, function, buffers)

    def _check_alive(self, generation: int, what: str) -> None:
        conversation = self._conversation
        if conversation.closed:
            raise LibcallError("the session is closed")
        if generation != conversation.generation or conversation.has_ended():
            raise LibcallError(
                f"this {what} belonged to a session process that ended: "
                "memory and lasting callbacks do not survive a restart")

    def _free_callback(self, callback: Callback) -> None:
        with self._conversation.lock:
            self._check_alive(callback._generation, "callback")
            self._result({"undeclare": callback.name})
            callback.freed = True
            self._conversation.lasting.pop(callback.name, None)

    # Declarations.

    def _declare_handle(self, library: Library, c: str,
                        errno: bool = False) -> Dict[str, Any]:
        """Declares the C prototype `c` of `library`; the answer, as JSON
        declares it (counted bytes carried as base64, errno read after each
        call when asked for)."""
        answer = self._result({"declare": {"lib_path": library.path,
                                           "c": c}})
        self._shapes.make_classes(answer.get("types", []))
        return self._with_base64(library, answer, errno)

    def _with_base64(self, library: Library, answer: Dict[str, Any],
                     errno: bool = False) -> Dict[str, Any]:
        """A declared function's answer with its counted bytes carried as
        base64 and, when asked for, errno read after each call: declared
        again in JSON when it needs either."""
        params = with_bytes_as_base64(answer["params"])
        if params is None and not errno:
            return answer
        self._result({"undeclare": answer["id"]})
        return_type = answer["return_type"]
        if errno:
            return_type = dict(return_type or {"data_type": "void",
                                               "is_pointer": False},
                               errno=True)
        declaration = {"lib_path": answer.get("lib_path", library.path),
                       "func_name": answer.get("symbol", answer["func_name"]),
                       "params": params if params is not None
                       else answer["params"],
                       "return_type": return_type}
        if answer.get("variadic"):
            declaration["variadic"] = True
        handle = self._result({"declare": declaration})
        return dict(answer, params=declaration["params"],
                    return_type=answer["return_type"], id=handle)

    def _declare_header(self, request: Dict[str, Any], source: str,
                        path: Any) -> Header:
        library = None
        if path is not None:
            library = Library(self, path if isinstance(path, str)
                              else path[0])
        header = Header(self, library, source, request)
        header._read(self._result(request))
        self._declared.append(("header", header))
        return header

    def _include(self, header: str, path: Any,
                 defines: Optional[Dict[str, Any]],
                 flags: Optional[List[str]]) -> Header:
        declaration: Dict[str, Any] = {"include": header}
        if path is not None:
            declaration["lib_path"] = path
        if defines:
            declaration["defines"] = {k: str(v) for k, v in defines.items()}
        if flags:
            declaration["flags"] = list(flags)
        return self._declare_header({"declare": declaration}, header, path)

    def _cdef(self, c: str, path: Any) -> Header:
        declaration: Dict[str, Any] = {"c": c}
        if path is not None:
            declaration["lib_path"] = path
        return self._declare_header({"declare": declaration}, c, path)

    def _declare_function(self, library: Library, c: str,
                          errno: bool = False) -> Function:
        function = Function(self, library, c,
                            self._declare_handle(library, c, errno))
        function.errno = errno
        self._declared.append(("function", function))
        return function

    # Starting again.

    def _on_end(self, ended: SessionEnded) -> bool:
        """The process ended: started again, with what was declared
        declared again, when the session restarts; whether it was. A
        declaration that fails then leaves its function unusable, and the
        exception names it."""
        if not self._restart:
            return False
        conversation = self._conversation
        for callback in list(conversation.lasting.values()):
            callback.freed = True
        conversation.restart()
        self._layouts.clear()
        failed = []
        for kind, what in self._declared:
            try:
                if kind == "types":
                    conversation.replay(
                        lambda: self._result({"declare": {"c": what}}))
                elif kind == "header":
                    conversation.replay(what._redeclare)
                else:
                    what.handle = conversation.replay(
                        lambda: self._declare_handle(what.library, what.c,
                                                     what.errno)["id"])
                    what.lost = None
            except CallFailed as fault:
                if kind == "function":
                    what.handle = None
                    what.lost = fault.message
                name = (what if kind == "types" else what.source
                        if kind == "header" else what.c)
                failed.append(f"{name}: {fault.message}")
        if failed:
            ended.error = ((ended.error + "; ") if ended.error else "") + \
                "not declared again: " + "; ".join(failed)
        return True
