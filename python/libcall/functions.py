"""Libraries, and the functions declared in them.

A Library is a shared library's name or path; declare() reads a C
prototype (libcall reads it, the way the library's header declares it) and
gives a Function, which is called with its arguments alone and returns its
result, then the values it left in its output parameters, in order.
"""

from __future__ import annotations

import threading
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Optional,
                    Protocol, Tuple)

from .callbacks import Callback, Signature
from .containment import seconds_text, time_limit
from .errors import LibcallError
from .pointers import LEFT_OUT, Pointer, is_pointer, wire_many
from .shapes import BYTE_TYPES, Shapes, Struct
from .wire import dumps as _dumps

__all__ = ["Library", "Function", "FunctionSession", "get_errno"]

# errno as the last call of a function declared with errno=True left it,
# each thread its own.
_errno = threading.local()


def get_errno() -> int:
    """errno as the last call made on this thread of a function declared
    with errno=True left it (set to 0 just before that call), as ctypes'
    get_errno gives it; 0 before any."""
    return getattr(_errno, "value", 0)


class FunctionSession(Protocol):
    """What libraries and functions ask of the session they belong to (a
    Session)."""

    _shapes: Shapes  # The session's structure classes.

    def _call(self, body: bytes,
              callables: Optional[Dict[str, Callable[..., Any]]] = None,
              signatures: Optional[Dict[str, Signature]] = None
              ) -> Dict[str, Any]:
        """The answer to the request whose members are `body`, the callables
        of its callbacks served by name."""

    def _map(self, function: "Function",
             arguments: Iterable[Any]) -> Iterator[Any]:
        """The outcomes of `function` called with each item (a tuple of
        arguments, or the argument of a function of one), in order."""

    def _map_buffers(self, function: "Function",
                     buffers: Tuple[Any, ...]) -> Any:
        """The results of `function` called in bulk over typed buffers."""

    def _declare_function(self, library: "Library", c: str,
                          errno: bool = False) -> "Function":
        """The function that the prototype `c` declares in `library`."""

    def _include(self, header: str, path: Any,
                 defines: Optional[Dict[str, Any]],
                 flags: Optional[List[str]]) -> Any:
        """A Header of what `header` declares, its functions in `path`."""

    def _cdef(self, c: str, path: Any) -> Any:
        """A Header of what the C text `c` declares."""


class Library:
    """A shared library of a session, by the name or path the loader takes
    ("libm.so.6", "/usr/lib/libz.so.1")."""

    def __init__(self, session: FunctionSession, path: str):
        self._session = session
        self.path = path

    def declare(self, c: str, errno: bool = False) -> "Function":
        """The function that the C prototype `c` declares ("double frexp(
        double x, _Out_ int *exp)"), found in this library. Structures it
        names must have been declared (Session.struct). With `errno`, each
        call reads errno after it (set to 0 just before), which
        libcall.get_errno() then gives on the calling thread. Raises
        CallFailed for a prototype that does not read, a function the
        library lacks, or a type it does not know."""
        return self._session._declare_function(self, c, errno)

    def include(self, header: str, defines: Optional[Dict[str, Any]] = None,
                flags: Optional[List[str]] = None) -> Any:
        """Every function, constant and structure that the header `header`
        ("zlib.h") declares, as the system's C preprocessor reads it (with
        `defines`, NAME: VALUE, and the compiler's `flags`, "-I..."): a
        Header whose attributes they are, its functions found in this
        library. Raises CallFailed when there is no preprocessor, the
        header is not found or does not read."""
        return self._session._include(header, self.path, defines, flags)

    def cdef(self, c: str) -> Any:
        """What the C text `c` declares (prototypes, structures,
        enumerations, #define'd constants), its functions found in this
        library: a Header, as include() gives. Raises CallFailed for a text
        that does not read."""
        return self._session._cdef(c, self.path)

    def __repr__(self) -> str:
        return f"<libcall.Library {self.path!r}>"


def _is_callback(description: Dict[str, Any]) -> bool:
    data_type = description.get("data_type")
    return isinstance(data_type, dict) and "function" in data_type


def _wants_base64(description: Dict[str, Any]) -> bool:
    """Whether a parameter's values are counted bytes, which travel as
    base64 rather than arrays."""
    return ("count" in description and description.get("is_pointer") and
            description.get("data_type") in BYTE_TYPES and
            "encoding" not in description)


def with_bytes_as_base64(params: List[Dict[str, Any]]) -> Optional[list]:
    """The parameters with counted bytes carried as base64, or None when
    there are none."""
    if not any(_wants_base64(p) for p in params):
        return None
    return [dict(p, encoding="base64") if _wants_base64(p) else p
            for p in params]


class Function:
    """A declared function: call it with one argument a parameter.

    Arguments: numbers and bool for values; for a pointer (see
    libcall.pointers), None for the null pointer, a Memory, a Callback or
    an int (where the pointer's values are no numbers) for an address, or a
    value copied in for the call: str for a text (bytes keep every byte),
    bytes or a bytearray for bytes, a list for an array, a structure
    instance (or dict), a number for a box of one; a Python callable, a
    Callback or None for a function pointer. The output parameters may be
    left out altogether (frexp(8.0)): each gets a box of its own. It
    returns the result (None for void), or, when output parameters were
    given values or left out, a tuple of the result and their values after
    the call, in order (one given an address is the caller's, and left
    out of it); a bytearray and a structure instance given are updated in
    place too. Extra arguments of a variadic function are typed by their
    Python type (int, float, str, bytes) or given as libcall parameter
    objects (dicts). Raises CallFailed for libcall's error document,
    whatever a callback raised, and SessionEnded when the process ends.
    """

    def __init__(self, session: FunctionSession, library: Library, c: str,
                 answer: Dict[str, Any]):
        self._session = session
        self.library = library
        self.c = c
        self.name: str = answer["func_name"]
        self.params: List[Dict[str, Any]] = answer["params"]
        self.return_type: Any = answer["return_type"]
        self.variadic: bool = answer.get("variadic", False)
        self.handle: Optional[int] = answer["id"]
        self.errno = False  # Whether each call reads errno.
        self.lost: Optional[str] = None  # Why a restart could not declare it.
        self._prepare()

    def _prepare(self) -> None:
        shapes = self._session._shapes
        self._arity = len(self.params)
        # Output parameters may be left out of a call, each then starting
        # at zero: the positions of the others.
        self._inputs = [i for i, p in enumerate(self.params)
                        if not (p.get("is_pointer") and
                                p.get("is_in") is False and
                                p.get("count", 0) is not None)]
        self._encoders: List[Tuple[int, Callable[[Any], Any]]] = []
        self._callbacks: List[Tuple[int, str, Any]] = []
        self._pointers: Dict[int, Pointer] = {}
        for index, param in enumerate(self.params):
            if _is_callback(param):
                name = param.get("name", f"callback {index + 1}")
                self._callbacks.append(
                    (index, name, param["data_type"]["function"]))
                continue
            if is_pointer(param):
                self._pointers[index] = Pointer(param, shapes)
                continue
            encoder, _ = shapes.coders(param)
            if encoder is not None:
                self._encoders.append((index, encoder))
        self._result = (None if self.return_type == ""
                        else shapes.coders(self.return_type)[1])
        self._callback_signatures = {
            name: Signature(shapes, function)
            for _, name, function in self._callbacks}
        # Calls that may call back cannot be sent ahead of their answers.
        self.calls_back = bool(self._callbacks)
        # Arguments that travel as they are, a result as it comes.
        self._plain = not (self._encoders or self._pointers or
                           self._callbacks or self.variadic or self._result)

    def __repr__(self) -> str:
        return f"<libcall.Function {self.name} of {self.library.path!r}>"

    def _line(self, args: Tuple[Any, ...], varargs: List[Any]) -> Tuple[
            bytes, Optional[Dict[str, Any]], Optional[list]]:
        """The request's line without its tag, the callables it passes for
        function pointers, by callback name, and the arguments of the
        parameters libcall will report, (index, given) in order."""
        handle = self.live_handle()
        if len(args) == self._arity:
            values = list(args)
        elif len(args) == len(self._inputs):
            values = [LEFT_OUT] * self._arity
            for index, value in zip(self._inputs, args):
                values[index] = value
        else:
            counts = sorted({self._arity, len(self._inputs)})
            raise TypeError(f"{self.name}() takes "
                            f"{' or '.join(map(str, counts))} arguments "
                            f"(its outputs may be left out), not {len(args)}")
        for index, encoder in self._encoders:
            values[index] = encoder(values[index])
        given = wire_many(self._pointers, values) if self._pointers else None
        callables = None
        for index, name, _ in self._callbacks:
            value = values[index]
            if isinstance(value, Callback):
                value.__index__()  # Alive, in this session's process.
                values[index] = value.name
            elif value is not None and value is not LEFT_OUT:
                if isinstance(value, int) and not isinstance(value, bool):
                    continue  # An address.
                if not callable(value):
                    raise TypeError(f"{self.name}(): argument {index + 1} is "
                                    "a function pointer: give a callable, a "
                                    "Callback, an address or None")
                if callables is None:
                    callables = {}
                callables[name] = value
                values[index] = True  # A callback of this call.
            else:
                values[index] = None  # The null pointer.
        text = '"call": %d, "args": %s' % (handle, _dumps(values))
        if varargs:
            text += ', "varargs": ' + _dumps(
                [_variadic(v) for v in varargs])
        return text.encode(), callables, given

    def live_handle(self) -> int:
        """Its handle in the session's process. Raises LibcallError when a
        restart could not declare it again."""
        if self.handle is None:
            raise LibcallError(f"{self.name} could not be declared again when "
                               f"the session started again: {self.lost}")
        return self.handle

    def _outcome(self, answer: Dict[str, Any],
                 given: Optional[list]) -> Any:
        """The Python value of an answer to a call of this function whose
        reported arguments were `given` (as _line tells them)."""
        result = answer.get("result")
        if self._result is not None:
            result = self._result(result)
        error_number = answer.get("errno")
        if error_number is not None:
            _errno.value = error_number
        if not given:
            return result
        entries = answer.get("out_params", ())
        pointers = self._pointers
        outputs = [pointers[index].back(value, entry["value"])
                   for (index, value), entry in zip(given, entries)]
        return (result, *outputs)

    def _split(self, args: Tuple[Any, ...]) -> Tuple[Tuple[Any, ...],
                                                     List[Any]]:
        """A call's arguments: the fixed ones, and a variadic function's
        extra ones."""
        if self.variadic and len(args) > self._arity:
            return args[:self._arity], list(args[self._arity:])
        return args, []

    def __call__(self, *args: Any) -> Any:
        if self._plain and len(args) == self._arity and \
                self.handle is not None:
            answer = self._session._call(b'"call": %d, "args": %s' % (
                self.handle, _dumps(args).encode()))
            if "errno" in answer:
                _errno.value = answer["errno"]
            return answer.get("result")
        fixed, varargs = self._split(args)
        line, callables, given = self._line(fixed, varargs)
        return self._outcome(self._session._call(
            line, callables, self._callback_signatures if callables else None),
            given)

    def with_timeout(self, seconds: float) -> Callable[..., Any]:
        """The function as a callable whose calls may each take `seconds`
        (the session's time_limit() around each); one past it ends the
        process and raises CallTimedOut."""
        seconds_text(seconds)  # Refused now, not at the call.

        def timed(*args: Any) -> Any:
            with time_limit(seconds):
                return self(*args)
        timed.__name__ = timed.__qualname__ = getattr(self, "name", "timed")
        return timed

    def map(self, arguments: Iterable[Any], *more: Any) -> Any:
        """Calls the function once for each item of `arguments` (a tuple of
        arguments, or the argument itself for a function of one parameter)
        and yields the outcomes in order. The calls are sent ahead of their
        answers, many at a time, unless a callback may be called (the
        function takes one, or the session holds a lasting one): then one at
        a time; through the shared channel, a function of numbers alone
        is called in bulk, the items packed in rows as its C types. A call
        that fails, an item's arguments that do not convert and a fault of
        `arguments` itself raise where the outcome would be, once the
        outcomes before are yielded; when the process ends, SessionEnded's
        `answers` holds the outcomes of its batch that came before the end
        (and `row`, in bulk, the row it reached).

        Over typed buffers (array.array, memoryview, anything with the
        buffer protocol whose items are the parameter's C type), one a
        parameter: `arguments` and `more` hold the parameters' values, row
        by row, and the calls go in bulk (in native code, one request for
        many rows); the results come back as a buffer of the result's type
        (an array.array where one holds it; None for void). Raises
        TypeError for buffers that do not match the parameters."""
        if more or _typed_buffer(arguments):
            return self._session._map_buffers(self, (arguments, *more))
        return self._session._map(self, arguments)


def _typed_buffer(value: Any) -> bool:
    """Whether `value` is a buffer of numbers to map over in bulk (bytes
    and texts are iterated, as before)."""
    if isinstance(value, (bytes, bytearray, str)):
        return False
    try:
        memoryview(value)
    except TypeError:
        return False
    return True


def _variadic(value: Any) -> Dict[str, Any]:
    """The parameter object of a variadic argument, typed by its Python
    type unless it is one already."""
    if isinstance(value, dict):
        return value
    if isinstance(value, bool):
        return {"data_type": "int", "is_pointer": False, "value": int(value)}
    if isinstance(value, int):
        data_type = "int" if -2**31 <= value < 2**31 else "long long"
        return {"data_type": data_type, "is_pointer": False, "value": value}
    if isinstance(value, float):
        return {"data_type": "double", "is_pointer": False, "value": value}
    if isinstance(value, (str, bytes, bytearray)):
        text = value if isinstance(value, str) else \
            bytes(value).decode("utf-8", "surrogateescape")
        return {"data_type": "char", "is_pointer": False, "value": text}
    index = getattr(value, "__index__", None)
    if index is not None:
        return {"data_type": "unsigned long", "is_pointer": False,
                "value": index()}
    if isinstance(value, Struct):
        raise TypeError("a structure is passed to a variadic function as a "
                        "parameter object naming its type")
    raise TypeError(f"a {type(value).__name__} cannot be passed to a "
                    "variadic function")
