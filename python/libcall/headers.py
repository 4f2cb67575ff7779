"""Whole C headers and texts, declared in one request.

A Header holds what a header (or a C text) declares: each function an
attribute (a Function), each enumeration and macro constant an attribute
(an int), each structure a class (as Session.struct makes them). C keeps
functions, constants and typedefs in one namespace and tags in another:
"struct point" is the attribute `point` unless a function, a constant or a
typedef holds that name; `types` has every type by its C name. A macro
that names a function (gmp's `#define mpz_init __gmpz_init`) is that
function's attribute too.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Protocol

from .errors import CallFailed
from .functions import Function, FunctionSession, Library

__all__ = ["Header", "HeaderSession", "NamedAttributes", "declared_of"]


class HeaderSession(FunctionSession, Protocol):
    """What a Header asks of the session that declared it (a Session), over
    what its functions ask."""

    def _result(self, message: Dict[str, Any]) -> Any:
        """The result of the request `message` (a dict)."""

    def _with_base64(self, library: Library, answer: Dict[str, Any],
                     errno: bool = False) -> Dict[str, Any]:
        """A declared function's answer, declared again where its counted
        bytes travel as base64."""


def declared_of(answer: Dict[str, Any]) -> List[Dict[str, Any]]:
    """The functions a declaring answer holds: its "functions", or the one
    function it is, or none."""
    if "functions" in answer:
        return answer["functions"]
    return [answer] if "id" in answer else []


class NamedAttributes:
    """Attributes looked up in the dict `_names` (names that begin with "_"
    are not), the rest refused by _missing."""

    source: str
    _names: Dict[str, Any]

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self._names))

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        found = self._names.get(name)
        if found is None:
            self._missing(name)
        return found

    def _missing(self, name: str) -> None:
        """Raises AttributeError for `name`, which is no attribute."""
        raise AttributeError(f"{self.source} declares no {name}")


class Header(NamedAttributes):
    """What a header or a C text declares: its functions, constants and
    structure classes as attributes (`lib.compress`, `lib.Z_OK`,
    `lib.z_stream`), and in the dicts `functions`, `constants` and `types`
    (by C name: "struct z_stream_s"); names that begin with "_" are
    reached through the dicts alone. `aliases` maps each macro that names
    a declared function to that function's name, and the macro is an
    attribute of the function too (`gmp.mpz_init` is
    `gmp.functions["__gmpz_init"]`). `not_found` lists the functions its
    libraries do not export, `passed_over` what was passed over and why
    (dicts of name, kind and why)."""

    def __init__(self, session: HeaderSession, library: Optional[Library],
                 source: str, request: Dict[str, Any]):
        self._session = session
        self.library = library
        self.source = source
        self._request = request
        self.functions: Dict[str, Function] = {}
        self.constants: Dict[str, int] = {}
        self.aliases: Dict[str, str] = {}
        self.types: Dict[str, type] = {}
        self.not_found: List[str] = []
        self.passed_over: List[Dict[str, str]] = []
        self._names: Dict[str, Any] = {}  # The attributes, worked out once.

    def __repr__(self) -> str:
        return (f"<libcall.Header {self.source!r}: {len(self.functions)} "
                f"functions, {len(self.constants)} constants, "
                f"{len(self.types)} types>")

    def _attributes(self) -> Dict[str, Any]:
        attributes: Dict[str, Any] = {}
        # Tags first, so that the ordinary names take their place.
        for name, cls in self.types.items():
            if name.startswith(("struct ", "union ")):
                attributes[name.split()[-1]] = cls
        for name, cls in self.types.items():
            if " " not in name:
                attributes[name] = cls
        attributes.update(self.constants)
        for alias, name in self.aliases.items():
            if name in self.functions:
                attributes[alias] = self.functions[name]
        attributes.update(self.functions)
        return attributes

    # What a session asks of it.

    def _read(self, answer: Dict[str, Any]) -> None:
        """Takes in the answer to its declaration."""
        shapes = self._session._shapes
        types = answer.get("types", [])
        made = {}
        for cls in shapes.make_classes(types):
            made[cls._type_name_] = cls
        for declared in types:
            cls = shapes.classes.get(declared["type"])
            if cls is not None:
                self.types[declared["type"]] = cls
        for constant in answer.get("constants", []):
            self.constants[constant["name"]] = constant["value"]
        self.aliases = {alias["name"]: alias["func_name"]
                        for alias in answer.get("aliases", [])}
        self.not_found = list(answer.get("not_found", []))
        self.passed_over = list(answer.get("passed_over", []))
        for one in declared_of(answer):
            one = self._session._with_base64(self._library_of(), one)
            self.functions[one["func_name"]] = Function(
                self._session, self._library_of(), one["func_name"], one)
        self._names = self._attributes()

    def _library_of(self) -> Library:
        if self.library is not None:
            return self.library
        return Library(self._session, "")

    def _redeclare(self) -> None:
        """Declares it again (a session restarting): the functions it had
        get their new handles; one declared no more, or every one when the
        declaration fails (CallFailed, raised on), cannot be called and
        says why."""
        try:
            answer = self._session._result(self._request)
        except CallFailed as fault:
            for function in self.functions.values():
                function.handle = None
                function.lost = fault.message
            raise
        handles = {}
        for one in declared_of(answer):
            one = self._session._with_base64(self._library_of(), one)
            handles[one["func_name"]] = one["id"]
        for name, function in self.functions.items():
            function.handle = handles.get(name)
            function.lost = "declared no more" if function.handle is None \
                else None

