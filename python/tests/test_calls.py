"""Declared functions called with Python values: results and outputs,
texts and bytes, structures, variadic calls, and the faults of each."""

import math

import pytest

import libcall


def test_results_and_outputs(session, libm_name, fixture, which_libraries):
    libm = session.library(libm_name)
    frexp = libm.declare("double frexp(double x, _Out_ int *exp)")
    add = fixture.declare("int add_and_store(int a, int b, int *sum)")
    # One name in two libraries: each library's own function.
    which_a, which_b = (session.library(path).declare("int which(void)")
                        for path in which_libraries)
    cases = [
        (which_a, (), 1),
        (which_b, (), 2),
        (which_a, (), 1),
        (libm.declare("double cos(double x)"), (0.5,), 0.8775825618903728),
        (frexp, (8.0,), (0.5, 4)),
        (frexp, (0.375,), (0.75, -1)),
        (add, (6, 7, 0), (42, 13)),
        (libm.declare("double copysign(double x, double y)"),
         (math.inf, -1.0), -math.inf),
        (fixture.declare("int bool_to_int(bool b)"), (True,), 7),
        # A Python float narrowed as C narrows a double: 2 + 2**-23 lies
        # halfway between two floats, ties to even 2.0, though its shortest
        # text, read as a float, would round up.
        (fixture.declare("float float_half(float x)"), (2 + 2**-23,), 1.0),
        (fixture.declare("float float_half(float x)"), (1e39,), math.inf),
        (fixture.declare("void do_nothing(void)"), (), None),
    ]
    for function, args, expected in cases:
        assert function(*args) == expected, (function, args)
    nan = fixture.declare("double nan_result(void)")()
    assert math.isnan(nan)


def test_texts_keep_every_byte(fixture):
    length = fixture.declare("unsigned long long text_length(const char *s)")
    reverse = fixture.declare("void reverse_text(char *text)")
    assert length("h\u00e9llo") == 6
    # Bytes that are not UTF-8 go as they are, and come back as the lone
    # surrogates Python's surrogateescape reads them as.
    assert length(b"\xff\xfe") == 2
    assert reverse("abc") == (None, "cba")
    (_, back) = reverse(b"a\xe9b")
    assert back == "b\udce9a"
    assert back.encode("utf-8", "surrogateescape") == b"b\xe9a"
    with pytest.raises(TypeError, match="a text is a str or bytes"):
        length(2.5)


def test_bytes_travel_as_bytes(fixture, session):
    reverse = fixture.declare(
        "void reverse_bytes(unsigned char data[], size_t n)")
    data = bytes(range(256)) * 4
    assert reverse(data, len(data)) == (None, data[::-1])
    assert reverse(bytearray(b"\x00\x01"), 2) == (None, b"\x01\x00")
    # Declared with counted bytes as base64, not arrays.
    assert reverse.params[0].get("encoding") == "base64"


def test_structures(session, fixture, libc_name):
    mixed = session.struct("struct mixed { int i; double d; }")
    mixed_next = fixture.declare("struct mixed mixed_next(struct mixed m)")
    assert mixed_next(mixed(i=4, d=2.5)) == mixed(i=5, d=5.0)
    assert mixed_next(mixed(4)) == mixed(i=5, d=0.0)  # A field left zero.
    assert mixed(1, 2.0) == mixed(i=1, d=2.0)
    # An int then a float share one eightbyte, which x86-64 passes in an
    # integer register.
    i_f = session.struct("struct i_f { int a; float b; }")
    abi_i_f = fixture.declare(
        "double abi_i_f(struct i_f a, double x, struct i_f b)")
    assert abi_i_f(i_f(a=40, b=2.5), 0.5, i_f(a=3, b=0.25)) == 44.125
    assert repr(mixed(1, 2.0)) == "mixed(i=1, d=2.0)"
    div_t = session.struct("typedef struct { int quot; int rem; } div_t")
    div = session.library(libc_name).declare("div_t div(int n, int d)")
    assert div(7, -2) == div_t(quot=-3, rem=1)
    with pytest.raises(TypeError, match="has no field 'q'"):
        div_t(q=1)
    with pytest.raises(TypeError, match="2 fields, not 3"):
        div_t(1, 2, 3)


def test_variadic_arguments_by_their_python_type(session, libc_name):
    snprintf = session.library(libc_name).declare(
        "int snprintf(char *buf, size_t n, const char *format, ...)")
    assert snprintf(bytes(32), 32, "%d %.2f %s %lld", 42, 2.5, "x",
                    2 ** 40) == (23, "42 2.50 x 1099511627776")


def test_faults(session, fixture, libm_name):
    libm = session.library(libm_name)
    cos = libm.declare("double cos(double x)")
    with pytest.raises(libcall.CallFailed) as failed:
        cos("x")
    assert failed.value.message == ('args 1: cannot convert "x" to double: '
                                    'the text is no exact double')
    # An exact text is a double's every bit.
    assert cos("0x0p+0") == 1.0
    assert (failed.value.place, failed.value.argument) == ("args 1", 1)
    with pytest.raises(libcall.CallFailed) as failed:
        libm.declare("doubel cos(double x)")
    assert failed.value.place == "c: 1:1"
    with pytest.raises(libcall.CallFailed, match="undefined symbol"):
        libm.declare("double no_such_function(double x)")
    with pytest.raises(TypeError, match="takes 1 arguments"):
        cos(1.0, 2.0)
    # The session goes on.
    assert cos(0.0) == 1.0


def test_map_sends_calls_ahead(session, libm_name, fixture):
    cos = session.library(libm_name).declare("double cos(double x)")
    values = [i / 1000 for i in range(2000)]
    assert list(cos.map(values)) == [cos(v) for v in values]
    add = fixture.declare("int add_and_store(int a, int b, _Out_ int *sum)")
    assert list(add.map([(1, 2), (3, 4)])) == [(2, 3), (12, 7)]
    # A fault raises where its outcome would come.
    outcomes = cos.map([0.0, "x", 1.0])
    assert next(outcomes) == 1.0
    with pytest.raises(libcall.CallFailed, match="args 1"):
        next(outcomes)


def test_memory_is_passed_as_its_address(session, fixture):
    scale = fixture.declare("void scale(double *values, int count, double k)")
    memory = session.alloc("double", 3, [1.0, 2.0, 3.0])
    # The caller's own memory: scaled where it is, and no output of the call.
    assert scale(memory, 3, 2.0) is None
    assert memory.read() == [2.0, 4.0, 6.0]
    # A list is copied in for the call, and comes back as its output.
    assert scale([1.0, 2.0], 2, 3.0) == (None, [3.0, 6.0])


def test_a_line_too_long_is_refused_before_it_is_sent(fixture):
    length = fixture.declare("unsigned long long text_length(const char *s)")
    with pytest.raises(libcall.CallFailed, match="longer than 67108864"):
        length("x" * (65 << 20))
    assert length("x") == 1


def test_a_map_yields_what_came_before_a_fault(session, fixture,
                                               misbehaving_library):
    length = fixture.declare("unsigned long long text_length(const char *s)")
    outcomes = []
    with pytest.raises(TypeError):
        for outcome in length.map(["a", "bb", 2.5, "dddd"]):
            outcomes.append(outcome)
    assert outcomes == [1, 2]

    def two_then_fault():
        yield "a"
        yield "bb"
        raise ValueError("the source failed")

    outcomes = []
    with pytest.raises(ValueError, match="the source failed"):
        for outcome in length.map(two_then_fault()):
            outcomes.append(outcome)
    assert outcomes == [1, 2]
    crash_after = session.library(misbehaving_library).declare(
        "int crash_after(int calls)")
    outcomes = []
    with pytest.raises(libcall.CallFailed, match="args 1"):
        for outcome in crash_after.map([10, "bad", 10, 3, 10]):
            outcomes.append(outcome)
    assert outcomes == [0]
