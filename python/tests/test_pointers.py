"""Pointers as C means them, from Python: None is NULL everywhere, bytes
and buffers are copied in (and a bytearray filled in place), a structure
instance is updated in place, Memory is passed as its address; errno of
the last call declared to read it; many reads in one round trip."""

import ctypes.util
import hashlib
import os
import time
import zlib

import pytest

import libcall


def test_none_is_the_null_pointer_everywhere(session, fixture, libc_name):
    cases = [
        ("long pf_text_length(const char *s)", -1),
        ("int pf_fill_text(char *buf)", -1),
        ("long pf_byte_sum(const unsigned char *b, size_t n)", -1),
        ("int pf_bump_bytes(void *b, size_t n, int k)", -1),
        ("long pf_double_ints(int *v, int n)", -1),
        ("int pf_store_int(_Out_ int *out, int v)", -1),
        ("int pf_store_pointer(void **out, void *value)", -1),
        ("int pf_apply(int (*f)(int), int x)", -1),
    ]
    session.struct("struct pf_record { int a; double b; }")
    cases.append(("double pf_record_bump(struct pf_record *r)", -1.0))
    for c, answer in cases:
        function = fixture.declare(c)
        args = [None] + [0] * (len(function.params) - 1)
        assert function(*args) == answer, c
    # time(NULL) is the time, not a box of it.
    now = session.library(libc_name).declare("long time(long *t)")(None)
    assert abs(now - time.time()) < 5


def test_values_are_copied_in_and_buffers_filled_in_place(session, fixture):
    bump = fixture.declare("int pf_bump_bytes(void *b, size_t n, int k)")
    data = bytearray(b"\x01\x02\x03")
    assert bump(data, 3, 1) == (3, b"\x02\x03\x04")
    assert data == bytearray(b"\x02\x03\x04")  # In place.
    assert bump(b"\x05", 1, 1) == (1, b"\x06")  # bytes: a copy only.
    record = session.struct("struct pf_record { int a; double b; }")
    r = record(a=1, b=3.0)
    bumped = fixture.declare("double pf_record_bump(struct pf_record *r)")
    assert bumped(r) == (4.0, r)
    assert (r.a, r.b) == (2, 1.5)
    doubled = fixture.declare("long pf_double_ints(int *v, int n)")
    assert doubled([1, 2, 3], 3) == (6, [2, 4, 6])
    memory = session.alloc("int", 2, [5, 6])
    # Memory is the caller's: passed as its address, no output of the call.
    assert doubled(memory, 2) == 11
    assert memory.read() == [10, 12]
    address = fixture.declare("uintptr_t pf_address(const int *p)")
    assert address(memory) == memory.address


def test_bytes_of_a_mebibyte(session):
    zlib_library = session.library(ctypes.util.find_library("z"))
    crc32 = zlib_library.declare(
        "unsigned long crc32(unsigned long crc, const unsigned char *buf, "
        "unsigned int len)")
    data = os.urandom(1 << 20)
    assert crc32(0, data, len(data)) == zlib.crc32(data)
    crypto_name = ctypes.util.find_library("crypto")
    if crypto_name is None:
        pytest.skip("no libcrypto")
    crypto = session.library(crypto_name)
    sha256 = crypto.declare("unsigned char *SHA256(const unsigned char *d, "
                            "size_t n, unsigned char *md)")
    digest = bytearray(32)
    sha256(data, len(data), digest)
    assert bytes(digest) == hashlib.sha256(data).digest()


def test_errno_of_the_last_call_on_this_thread(session, libc_name):
    libc = session.library(libc_name)
    open_ = libc.declare("int open(const char *path, int flags)", errno=True)
    assert open_("/nonexistent/libcall", 0) == -1
    assert libcall.get_errno() == 2  # ENOENT
    assert open_(os.devnull, 0) >= 0
    assert libcall.get_errno() == 0  # Set to 0 before each call.


def test_many_reads_in_one_round_trip(session):
    ints = session.alloc("int", 3, [1, 2, 3])
    text = session.alloc("char", 6, "hello")
    one = session.alloc("double", value=2.5)
    assert session.read_many([ints, text, one, (ints.address, "int")]) == [
        [1, 2, 3], b"hello\x00", 2.5, 1]
    with pytest.raises(libcall.CallFailed, match="the null address"):
        session.read_many([(0, "int")])


def test_expat_hands_text_with_its_length(session):
    """A callback's (pointer, length) pair arrives as the length's text in
    one line, and XML_ParserCreate(None) is given the null pointer."""
    name = ctypes.util.find_library("expat")
    if name is None:
        pytest.skip("no libexpat")
    expat = session.library(name)
    create = expat.declare("void *XML_ParserCreate(const char *encoding)")
    on_text = expat.declare(
        "void XML_SetCharacterDataHandler(void *parser, void *handler)")
    parse = expat.declare(
        "int XML_Parse(void *parser, const char *s, int len, int final)")
    free = expat.declare("void XML_ParserFree(void *parser)")
    texts = []
    handler = session.callback(
        {"params": [{"data_type": "unsigned long", "is_pointer": False},
                    {"data_type": "char", "is_pointer": True,
                     "count": "len"},
                    {"name": "len", "data_type": "int", "is_pointer": False}],
         "return_type": ""},
        lambda user_data, text, length: texts.append((text, length)))
    parser = create(None)
    on_text(parser, handler)
    document = b"<a>hello <b>w</b>orld</a>"
    assert parse(parser, document, len(document), 1) == 1
    free(parser)
    assert texts == [("hello ", 6), ("w", 1), ("orld", 4)]
