"""Memory that the session holds, and memory native code owns, reached by
address."""

import pytest

import libcall


def test_alloc_read_write_free(session):
    cases = [
        # (data_type, count, value given, read back)
        ("unsigned char", 8, b"bytes", b"bytes\x00\x00\x00"),
        ("char", 8, b"ab\x00cd", b"ab\x00cd\x00\x00\x00"),
        ("int", 3, [5, -6], [5, -6, 0]),
        ("double", None, 2.5, 2.5),
        ("unsigned long", 2, None, [0, 0]),
    ]
    for data_type, count, value, expected in cases:
        memory = session.alloc(data_type, count, value)
        assert memory.read() == expected, data_type
        memory.free()
        memory.free()  # Twice is nothing more.
        assert memory.freed
        with pytest.raises(libcall.LibcallError, match="was freed"):
            memory.read()


def test_texts_and_raw_bytes(session):
    text = session.alloc("char", 16, "42 apples")
    assert text.read_text() == "42 apples"
    text.write("plums")
    assert text.read_text() == "plums"
    assert bytes(text) == b"plums" + bytes(11)
    assert text.size == 16
    words = session.alloc("unsigned short", 2, [0x0102, 0x0304])
    assert bytes(words) in (b"\x02\x01\x04\x03", b"\x01\x02\x03\x04")


def test_addresses_and_views(session, libc):
    text = session.alloc("char", 16, "42 apples")
    strtol = libc.declare(
        "long strtol(const void *s, _Out_ unsigned long *end, int base)")
    value, end = strtol(text, 10)
    assert (value, end - text.address) == (42, 2)
    rest = session.at(end, "char")
    assert rest.read_text() == " apples"
    with pytest.raises(libcall.LibcallError, match="not the session's"):
        rest.free()
    # Memory stands for its address wherever an int does.
    assert int(text) == text.address == text.__index__()


def test_structures_in_memory(session):
    timespec = session.struct("struct timespec { long tv_sec; long tv_nsec; }")
    memory = session.alloc(timespec, None, timespec(tv_sec=3, tv_nsec=4))
    assert memory.read() == timespec(3, 4)
    memory.field("tv_nsec").write(9)
    assert memory.field("tv_nsec").read() == 9
    assert memory.read() == timespec(3, 9)
    assert session.layout(timespec) == {
        "size": 16, "align": 8,
        "fields": [{"name": "tv_sec", "offset": 0, "size": 8},
                   {"name": "tv_nsec", "offset": 8, "size": 8}]}
    with pytest.raises(KeyError):
        memory.field("tv_usec")


def test_faults(session):
    with pytest.raises(libcall.CallFailed, match="unknown type"):
        session.alloc("doubel", 1)
    memory = session.alloc("int", 2)
    with pytest.raises(libcall.CallFailed, match="run past the end"):
        session.at(memory.address, "int", 3).read()
