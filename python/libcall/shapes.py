"""C structures as Python classes, and how a described value travels.

libcall describes a value by its data_type (a type name, or a structure
{"struct": [FIELD, ...]}), a count for arrays, and an encoding for bytes.
Shapes keeps the classes made for a session's structures and makes, for a
description, the function that turns a Python value into what the wire
carries (an encoder) and the one that turns what it carries back (a
decoder); None where the value travels as it is, so that plain numbers cost
nothing.
"""

from __future__ import annotations

import base64
import keyword
import math
import struct
from typing import Any, Callable, Dict, List, Optional

from .wire import WireValue

__all__ = ["Struct", "Shapes", "BYTE_TYPES", "RAW_TYPES"]

# The types whose counted values travel as base64 bytes.
BYTE_TYPES = frozenset({"unsigned char", "signed char", "uint8_t", "int8_t"})
# The types whose counted room is read and written as raw bytes.
RAW_TYPES = BYTE_TYPES | {"char"}

Coder = Optional[Callable[[Any], Any]]


def named_fields(fields: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """The fields a structure's value names: its named ones, and those of
    its anonymous members (fields without a name whose data_type is a
    record) in their place."""
    named = []
    for field in fields:
        if "name" in field:
            named.append(field)
            continue
        data_type = field.get("data_type")
        if isinstance(data_type, dict):
            inner = data_type.get("struct", data_type.get("union", []))
            named.extend(named_fields(inner))
    return named


class Struct(WireValue):
    """The base of the classes that Session.struct() makes: one attribute
    a field, set by keyword or in order (`Point(x=1, y=2)`, `Point(1, 2)`);
    a field left out is None, which libcall writes as zero. Instances
    compare equal field by field."""

    __slots__ = ()
    _fields_: tuple = ()
    _type_name_: str = ""
    _shapes_: Optional["Shapes"] = None
    _coders_: Optional[Dict[str, tuple]] = None  # Field: (encoder, decoder).

    def __init__(self, *values: Any, **fields: Any):
        if len(values) > len(self._fields_):
            raise TypeError(f"{type(self).__name__} has {len(self._fields_)} "
                            f"fields, not {len(values)}")
        for name, value in zip(self._fields_, values):
            if name in fields:
                raise TypeError(f"field {name!r} given twice")
            fields[name] = value
        unknown = set(fields) - set(self._fields_)
        if unknown:
            raise TypeError(f"{type(self).__name__} has no field "
                            f"{sorted(unknown)[0]!r}")
        for name in self._fields_:
            object.__setattr__(self, name, fields.get(name))

    def __eq__(self, other: Any) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return all(getattr(self, f) == getattr(other, f)
                   for f in self._fields_)

    def __repr__(self) -> str:
        inside = ", ".join(f"{f}={getattr(self, f)!r}" for f in self._fields_)
        return f"{type(self).__name__}({inside})"

    @classmethod
    def _coders(cls) -> Dict[str, tuple]:
        if cls._coders_ is None:
            coders = {}
            for field in cls._description_:
                coders[field["name"]] = cls._shapes_.coders(field)
            cls._coders_ = coders
        return cls._coders_

    def _to_wire(self) -> Dict[str, Any]:
        """The structure's value as libcall takes it: an object of the
        fields that are not None."""
        coders = self._coders()
        value = {}
        for name in self._fields_:
            field = getattr(self, name)
            if field is None:
                continue
            encoder = coders[name][0]
            value[name] = encoder(field) if encoder is not None else field
        return value

    @classmethod
    def _from_wire(cls, value: Optional[Dict[str, Any]]) -> Any:
        """An instance from the object libcall wrote (None stays None)."""
        if value is None:
            return None
        coders = cls._coders()
        instance = cls.__new__(cls)
        for name in cls._fields_:
            field = value.get(name)
            decoder = coders[name][1]
            object.__setattr__(instance, name,
                               decoder(field) if decoder is not None
                               else field)
        return instance


def _narrow_float(value: Any) -> Any:
    """A Python float as a C float parameter takes it, narrowed as C
    narrows a double (to nearest, past the largest float an infinity):
    libcall reads a float's number text in one rounding, and a double's
    shortest text can lie on the other side of a float's halfway point than
    the double itself. Anything else travels as it is."""
    if type(value) is not float:
        return value
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def _narrow_floats(value: Any) -> Any:
    if isinstance(value, (list, tuple)):
        return [_narrow_float(x) for x in value]
    return value


def _python_name(type_name: str) -> str:
    """A class name for a C type name: "struct point" is point."""
    name = type_name.split()[-1] if type_name else "anonymous"
    name = "".join(c if c.isalnum() or c == "_" else "_" for c in name)
    if not name or name[0].isdigit() or keyword.iskeyword(name):
        name = "_" + name
    return name


def _encode_bytes(value: Any) -> Any:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, (list, tuple)):
        return base64.b64encode(bytes(value)).decode("ascii")
    return value


def _decode_bytes(value: Any) -> Any:
    return None if value is None else base64.b64decode(value)


def _bytes_as_list(value: Any) -> Any:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return list(value)
    return value


def _list_as_bytes(value: Any) -> Any:
    return bytes(value) if isinstance(value, list) else value


def _text(value: Any) -> Any:
    """A text for a char parameter: bytes keep every byte, as libcall's
    lone surrogates U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF.
    Raises TypeError for what is no text (an address is passed where the
    C declaration takes a pointer it does not read as a text)."""
    if isinstance(value, str) or value is None:
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).decode("utf-8", "surrogateescape")
    raise TypeError(f"a text is a str or bytes, not a {type(value).__name__}"
                    " (to pass an address, declare the parameter as void *)")


class Shapes:
    """The structure classes of one session, by type name."""

    def __init__(self) -> None:
        self.classes: Dict[str, type] = {}

    def make_classes(self, types: List[Dict[str, Any]]) -> List[type]:
        """Makes a class for each declared type that is a structure
        ({"type": NAME, "data_type": {"struct": [...]}} or another name of
        one) and keeps it by its name; returns them in order."""
        made = []
        for declared in types:
            name, data_type = declared["type"], declared["data_type"]
            if isinstance(data_type, str):
                cls = self.classes.get(data_type)
                if cls is not None:
                    self.classes[name] = cls
                    made.append(cls)
                continue
            if isinstance(data_type, dict) and "struct" in data_type:
                cls = self._make(name, data_type["struct"])
                self.classes[name] = cls
                made.append(cls)
        return made

    def _make(self, name: str, fields: List[Dict[str, Any]]) -> type:
        fields = named_fields(fields)
        return type(_python_name(name), (Struct,), {
            "__slots__": tuple(f["name"] for f in fields),
            "_fields_": tuple(f["name"] for f in fields),
            "_type_name_": name,
            "_description_": fields,
            "_shapes_": self,
        })

    def class_of(self, data_type: Any) -> Optional[type]:
        """The class for a data_type: a named structure's, or one made for
        an inline structure; None for anything else."""
        if isinstance(data_type, str):
            return self.classes.get(data_type)
        if isinstance(data_type, dict) and "struct" in data_type:
            return self._make("", data_type["struct"])
        return None

    def coders(self, description: Dict[str, Any]) -> tuple:
        """(encoder, decoder) for the values of `description` (a parameter,
        a result, a field or a memory request's): None where the value
        travels as it is."""
        data_type = description.get("data_type")
        counted = "count" in description
        if description.get("encoding") == "base64":
            return _encode_bytes, _decode_bytes
        if counted and data_type in BYTE_TYPES:
            # Fields and callback arguments carry bytes as arrays.
            return _bytes_as_list, _list_as_bytes
        if data_type == "char" and (counted or
                                    not description.get("is_pointer", False)):
            return _text, None  # A text, or a text buffer.
        if data_type == "float":
            return (_narrow_floats if counted else _narrow_float), None
        if data_type == "float _Complex":
            return _narrow_floats, None
        cls = self.class_of(data_type)
        if cls is None:
            if data_type == "unsigned long" and \
                    not description.get("is_pointer", False):
                return address, None  # What a C pointer is passed as.
            return None, None
        if counted:
            return (lambda v: [x._to_wire() if isinstance(x, Struct) else x
                               for x in v] if isinstance(v, (list, tuple))
                    else v,
                    lambda v: None if v is None
                    else [cls._from_wire(x) for x in v])
        return (lambda v: v._to_wire() if isinstance(v, Struct) else v,
                cls._from_wire)


def address(value: Any) -> Any:
    """An address as it travels: memory and callbacks as theirs, None as the
    null pointer."""
    if value is None:
        return 0
    if isinstance(value, int):
        return value
    index = getattr(value, "__index__", None)
    return index() if index is not None else value

