"""Libraries declared from their own headers through the include request
and called as C calls them: zlib's streams and gmp's integers held in
session memory, glibc's strerror_r as string.h binds it, and expat's text
handler declared with _In_reads_(len)."""

import ctypes.util
import os
import platform
import shutil
import subprocess
import zlib as python_zlib

import pytest

import libcall

COMPILER = os.environ.get("CC", "cc").split()

needs_cc = pytest.mark.skipif(shutil.which(COMPILER[0]) is None,
                              reason="no C compiler to preprocess headers")


def include(session, header, library, **options):
    """The Header of `header` with `library` (a find_library name), or the
    test skipped where either is not installed."""
    name = ctypes.util.find_library(library)
    if name is None:
        pytest.skip(f"no lib{library} installed")
    found = subprocess.run(COMPILER + ["-E", "-x", "c", "-"],
                           input=f"#include <{header}>\n".encode(),
                           capture_output=True)
    if found.returncode != 0:
        pytest.skip(f"no {header} installed")
    return session.include(header, name, **options)


@needs_cc
def test_zlib_streams_in_memory_round_trip_a_mebibyte(session):
    """A z_stream in session memory is passed as its address at every
    call, so that the state zlib keeps, which points back at the stream,
    stays valid: deflate and inflate finish and their ends answer Z_OK."""
    z = include(session, "zlib.h", "z")
    stream_size = session.layout(z.z_stream)["size"]
    data = os.urandom(1 << 19) + bytes(range(256)) * 2048  # 1 MiB.

    def run(start, step, end, given, room):
        source = session.alloc("unsigned char", len(given), given)
        target = session.alloc("unsigned char", room)
        stream = session.alloc(z.z_stream)
        assert start(stream) == z.Z_OK
        stream.field("next_in").write(source.address)
        stream.field("avail_in").write(len(given))
        stream.field("next_out").write(target.address)
        stream.field("avail_out").write(room)
        assert step(stream, z.Z_FINISH) == z.Z_STREAM_END
        produced = stream.field("total_out").read()
        assert stream.field("total_in").read() == len(given)
        assert end(stream) == z.Z_OK
        return bytes(target)[:produced]

    version = z.zlibVersion()
    packed = run(lambda s: z.deflateInit_(s, z.Z_BEST_COMPRESSION, version,
                                          stream_size),
                 z.deflate, z.deflateEnd, data, z.compressBound(len(data)))
    assert python_zlib.decompress(packed) == data
    # zlib compiled into Python packs; libcall's calls unpack.
    theirs = python_zlib.compress(data, 6)
    assert run(lambda s: z.inflateInit_(s, version, stream_size),
               z.inflate, z.inflateEnd, theirs, len(data)) == data


@needs_cc
@pytest.mark.skipif(platform.libc_ver()[0] != "glibc",
                    reason="glibc's string.h binds strerror_r by asm label")
@pytest.mark.parametrize("defines, symbol_kind", [
    (None, "xsi"),                 # __xpg_strerror_r: 0, the buffer filled.
    ({"_GNU_SOURCE": 1}, "gnu"),   # The GNU one: the message returned.
])
def test_strerror_r_as_string_h_binds_it(session, libc_name, defines,
                                         symbol_kind):
    strings = session.include("string.h", libc_name, defines=defines)
    strerror_r = strings.strerror_r
    message = os.strerror(2)
    buffer = bytearray(64)
    result = strerror_r(2, buffer, len(buffer))
    if symbol_kind == "xsi":
        assert result == (0, message)
        assert bytes(buffer) == message.encode() + bytes(64 - len(message))
    else:
        assert result[0] == message
    # A buffer too small: the XSI one answers ERANGE with as much as fits;
    # the GNU one returns its own text, leaving the buffer be.
    small = bytearray(b"...\0")
    answer = strerror_r(2, small, len(small))
    if symbol_kind == "xsi":
        assert answer == (34, message[:3])  # ERANGE
        assert bytes(small) == message[:3].encode() + b"\0"
    else:
        assert answer == (message, "...")
        assert bytes(small) == b"...\0"


@needs_cc
@pytest.mark.parametrize("a, b", [
    ("123456789012345678901234567890", "-98765432109876543210"),
    ("0", "7"),
    ("f" * 200, "-1"),
])
def test_gmp_integers_in_memory(session, a, b):
    """mpz_t is an array of one __mpz_struct: memory for one, passed as its
    address; the functions by the names gmp.h's macros give them."""
    gmp = include(session, "gmp.h", "gmp")
    base = 16 if "f" in a else 10
    integers = [session.alloc(gmp.types["__mpz_struct"]) for _ in range(3)]
    for z in integers:
        gmp.mpz_init(z)
    x, y, product = integers
    assert gmp.mpz_set_str(x, a, base) == 0
    assert gmp.mpz_set_str(y, b, base) == 0
    gmp.mpz_mul(product, x, y)
    expected = int(a, base) * int(b, base)
    digits = bytearray(gmp.mpz_sizeinbase(product, 10) + 2)
    assert gmp.mpz_get_str(digits, 10, product) == (str(expected),
                                                    str(expected))
    assert digits.rstrip(b"\0") == str(expected).encode()
    assert gmp.mpz_sizeinbase(product, 2) == max(expected.bit_length(), 1)
    assert gmp.mpz_set_str(x, "12z", 10) == -1  # As C: not a number.
    for z in integers:
        gmp.mpz_clear(z)
    assert gmp.aliases["mpz_init"] == "__gmpz_init"


def test_in_reads_counts_a_callbacks_text(fixture):
    """_In_reads_(len) on a callback's pointer: each piece arrives as its
    len bytes, not read on to a NUL."""
    cases = [
        ("const char *s", [("hell", 4), ("o wo", 4), ("rld", 3)]),
        ("const unsigned char *s",
         [(b"hell", 4), (b"o wo", 4), (b"rld", 3)]),
    ]
    for pointer, expected in cases:
        pieces = fixture.declare(
            f"int pf_pieces(void (*f)(_In_reads_(len) {pointer}, int len), "
            "const char *text, int piece)")
        got = []
        assert pieces(lambda s, n: got.append((s, n)), "hello world", 4) == 3
        assert got == expected, pointer


@needs_cc
def test_expat_text_handler_declared_with_in_reads(session):
    """expat's character-data handler declared in C with
    _In_reads_(len) const XML_Char *s, in terms of expat.h's own types,
    gets each run of text as one text of len bytes."""
    expat = include(session, "expat.h", "expat")
    set_handler = session.library(expat.library.path).declare(
        "void XML_SetCharacterDataHandler(XML_Parser parser, "
        "void (*handler)(void *userData, _In_reads_(len) const XML_Char *s, "
        "int len))")
    texts = []
    handler = session.callback(
        "void on_text(void *userData, _In_reads_(len) const XML_Char *s, "
        "int len)", lambda user_data, s, length: texts.append((s, length)))
    document = "<a>hello <b>w</b>orld &amp; caf\u00e9</a>".encode()
    for setter, argument in ((set_handler, handler),
                             # The header's own setter takes its address.
                             (expat.XML_SetCharacterDataHandler,
                              handler.address)):
        texts.clear()
        parser = expat.XML_ParserCreate(None)
        setter(parser, argument)
        assert expat.XML_Parse(parser, document, len(document), 1) == \
            expat.XML_STATUS_OK
        expat.XML_ParserFree(parser)
        assert texts == [("hello ", 6), ("w", 1), ("orld ", 5), ("&", 1),
                         (" caf\u00e9", 6)]
    handler.free()
