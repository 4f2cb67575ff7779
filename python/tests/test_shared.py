"""The shared-memory channel: which channel a session takes and the fallback
to the pipes, the faults of the channel as the host sees them (an ended
session, never a hang), callbacks through it, session memory in place,
many reads in one request, calls in bulk on either channel, and functions
a restart cannot declare again."""

import array
import math
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import libcall
from conftest import EMULATOR, threaded
from libcall import shared_region
from libcall.futex import wake

shared_only = pytest.mark.skipif(
    shared_region.unavailable(["true"]) ==
    "this system has no memory file to share with a futex to wait on "
    "(Linux's memfd_create and futex)",
    reason="no shared-memory channel on this system")

CHANNELS = ["pipe", pytest.param("shm", marks=shared_only)]


def kind_of(session):
    return type(session._conversation.channel).__name__


# Which channel.


@pytest.fixture
def old_program(tmp_path, program):
    """A program that takes no --channel, as an older libcall's help says."""
    script = tmp_path / "old-libcall"
    script.write_text("#!/bin/sh\n"
                      "if [ \"$1\" = --help ]; then echo 'usage: libcall'; "
                      "exit 0; fi\n"
                      f"exec {' '.join(program)} \"$@\"\n")
    script.chmod(0o755)
    return [str(script)]


@shared_only
def test_the_channel_chosen(program, old_program, monkeypatch):
    cases = [
        # (program, channel, LIBCALL_CHANNEL, the channel's class)
        ("new", None, None, "SharedChannel"),
        ("new", "auto", None, "SharedChannel"),
        ("new", "pipe", None, "Channel"),
        ("new", None, "pipe", "Channel"),
        ("new", "shm", "pipe", "SharedChannel"),
        ("old", None, None, "Channel"),
        ("old", "auto", None, "Channel"),
    ]
    for which, chosen, environment, expected in cases:
        if environment is None:
            monkeypatch.delenv("LIBCALL_CHANNEL", raising=False)
        else:
            monkeypatch.setenv("LIBCALL_CHANNEL", environment)
        command = program if which == "new" else old_program
        with libcall.Session(command, channel=chosen) as s:
            assert kind_of(s) == expected, (which, chosen, environment)
            assert s.layout("int") == {"size": 4, "align": 4}


@shared_only
def test_channels_that_cannot_be_had(program, old_program, monkeypatch):
    monkeypatch.delenv("LIBCALL_CHANNEL", raising=False)
    cases = [
        # (program, channel, LIBCALL_CHANNEL, the error)
        ("old", "shm", None, "the shared-memory channel cannot be had: the "
         "program takes no --channel shm:FD (an older libcall)"),
        ("new", "pipes", None, "channel is one of auto, shm, pipe, not "
         "'pipes'"),
        ("new", None, "fast", "the LIBCALL_CHANNEL environment variable is "
         "one of auto, shm, pipe, not 'fast'"),
    ]
    for which, chosen, environment, expected in cases:
        if environment is not None:
            monkeypatch.setenv("LIBCALL_CHANNEL", environment)
        command = program if which == "new" else old_program
        with pytest.raises(libcall.LibcallError) as raised:
            libcall.Session(command, channel=chosen)
        assert str(raised.value) == expected
        monkeypatch.delenv("LIBCALL_CHANNEL", raising=False)


@shared_only
def test_the_pipes_where_the_region_cannot_be_made(program, monkeypatch):
    monkeypatch.delenv("LIBCALL_CHANNEL", raising=False)

    def no_memory_file(*_):
        raise OSError(24, "Too many open files")

    monkeypatch.setattr(shared_region.os, "memfd_create", no_memory_file)
    with libcall.Session(program) as s:
        assert kind_of(s) == "Channel"
        assert s.layout("short") == {"size": 2, "align": 2}
    with pytest.raises(OSError, match="Too many open files"):
        libcall.Session(program, channel="shm")
    # Where the system has no futex, "shm" says so.
    monkeypatch.setattr(shared_region, "AVAILABLE", False)
    with pytest.raises(libcall.LibcallError, match="^the shared-memory "
                       "channel cannot be had: this system has no memory "
                       "file to share with a futex to wait on"):
        libcall.Session(program, channel="shm")


@shared_only
def test_a_program_that_refuses_the_region(program, tmp_path, monkeypatch):
    monkeypatch.delenv("LIBCALL_CHANNEL", raising=False)
    script = tmp_path / "refusing-libcall"
    # It is handed its standard input in place of the memory file.
    script.write_text(
        "#!/bin/sh\n"
        "for a in \"$@\"; do case \"$a\" in shm:*) set -- \"$@\" shm:0;; "
        "*) set -- \"$@\" \"$a\";; esac; shift; done\n"
        f"exec {' '.join(program)} \"$@\"\n")
    script.chmod(0o755)
    with libcall.Session([str(script)], stderr=-1) as s:
        assert kind_of(s) == "Channel"
        assert s.layout("int") == {"size": 4, "align": 4}
    with pytest.raises(libcall.LibcallError) as raised:
        libcall.Session([str(script)], channel="shm", stderr=-1)
    assert str(raised.value) == (
        "the shared-memory channel cannot be had: the program refused it: "
        "the shared memory of descriptor 0 cannot be mapped: it is empty")


# The channel's faults, as the host sees them.


def _break_the_ring(s):
    channel = s._conversation.channel
    ring = channel._requests
    channel._q[ring.head] = channel._sent + 3 * ring.capacity
    wake(channel._base + ring.data_bell * 4)
    # The next request's own head would mend the ring if it came before the
    # program looked: let the program see it first.
    channel.process.wait(timeout=10)


def _kill_mid_request(s):
    threading.Timer(0.2, os.kill, (s._conversation.channel.process.pid,
                                   signal.SIGKILL)).start()


@shared_only
def test_faults_end_the_session(program, libc_name):
    cases = [
        # (what the host does before its request, the request, the end)
        (_break_the_ring, "layout", "the session's process ended with "
         "status 1: cannot read requests from the requests' ring: the host "
         "broke it (serving {'layout': 'int'})"),
        (_kill_mid_request, "sleep", "the session's process ended by "
         "SIGKILL (serving {'call': 1, 'args': [5]})"),
    ]
    for before, request, expected in cases:
        with libcall.Session(program, channel="shm") as s:
            sleep = s.library(libc_name).declare(
                "unsigned int sleep(unsigned int s)")
            before(s)
            began = time.monotonic()
            with pytest.raises(libcall.SessionEnded) as ended:
                s.layout("int") if request == "layout" else sleep(5)
            assert str(ended.value) == expected
            assert time.monotonic() - began < 2  # Seen at once, not at 5 s.


@shared_only
def test_garbage_in_the_ring_is_answered_as_on_the_pipes(program):
    with libcall.Session(program, channel="shm") as s:
        channel = s._conversation.channel
        channel.write(b"nonsense\n")
        assert channel.read_line() == (
            b'{"error": "request: invalid JSON: unexpected character \'n\' '
            b'at line 1, column 1 (char 0)"}')
        assert s.layout("char") == {"size": 1, "align": 1}


@shared_only
def test_lines_longer_than_the_rings(program, fixture_library):
    with libcall.Session(program, channel="shm") as s:
        length = s.library(fixture_library).declare(
            "unsigned long long text_length(const char *s)")
        assert length("x" * (5 << 20)) == 5 << 20  # 5 rings' worth.
        memory = s.alloc("unsigned char", 3 << 20, os.urandom(3 << 20))
        # Read through requests: answers of 1.4 MB of base64 each.
        assert s.at(memory.address, "unsigned char", 3 << 20).read() == \
            bytes(memory)


@shared_only
def test_a_host_that_stops_reading_can_still_close(program):
    with libcall.Session(program, channel="shm", stderr=-1) as s:
        memory = s.alloc("unsigned char", 65536)
        channel = s._conversation.channel
        line = (b'{"read": %d, "as": {"data_type": "unsigned char", '
                b'"count": 65536, "encoding": "base64"}}\n' % memory.address)
        # Answers of 87 kB each, never read: the answers' ring fills and
        # the program waits for room.
        channel.write(line * 40)
        began = time.monotonic()
        assert s.close(timeout=5) == 1
        assert time.monotonic() - began < 5
        assert channel.ending() == (1, None, "cannot write the answer to "
                                    "the answers' ring: the host has gone")


@shared_only
@pytest.mark.skipif(bool(EMULATOR), reason="the emulator does not pass the "
                    "kernel's signal of a parent's end on")
def test_a_host_that_dies_mid_request_ends_the_program(program, libc_name,
                                                       tmp_path):
    host = tmp_path / "host.py"
    host.write_text(
        "import sys\n"
        f"sys.path.insert(0, {str(os.path.dirname(libcall.__path__[0]))!r})\n"
        "import libcall\n"
        "s = libcall.Session(sys.argv[1:], channel='shm')\n"
        f"sleep = s.library({libc_name!r}).declare("
        "'unsigned int sleep(unsigned int s)')\n"
        "print(s._conversation.channel.process.pid, flush=True)\n"
        "sleep(60)\n")
    child = subprocess.Popen([sys.executable, str(host), *program],
                             stdout=subprocess.PIPE, text=True)
    pid = int(child.stdout.readline())
    time.sleep(0.2)
    child.kill()
    child.wait()
    # The program's standard input closed with its host: it ends, though
    # its call sleeps on (within the sleep's next second at most, as on
    # the pipes).
    for _ in range(200):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().split(") ")[1].startswith("Z"):
                break
        time.sleep(0.05)
    else:
        os.kill(pid, signal.SIGKILL)
        pytest.fail("the program outlived its host by 10 s")


# Callbacks through the channel.


@shared_only
def test_a_callback_heavy_session(program, libc_name, fixture_library):
    with libcall.Session(program, channel="shm") as s:
        qsort = s.library(libc_name).declare(
            "void qsort(int *base, size_t n, size_t size, "
            "int (*compare)(const int *a, const int *b))")
        apply = s.library(fixture_library).declare(
            "int apply(int (*f)(int), int x)")
        values = [(i * 7919) % 5003 for i in range(5003)]
        calls = []

        def compare(a, b):
            calls.append(1)
            return (a > b) - (a < b)

        memory = s.alloc("int", len(values), values)
        qsort(memory, len(values), 4, compare)
        assert memory.read() == sorted(values)
        assert len(calls) > 5003 * 10
        # Callbacks that call in, twenty deep.
        def deeper(x):
            return x if x >= 20 else apply(deeper, x + 1) + 1
        assert apply(deeper, 0) == 40


@threaded
@shared_only
def test_a_library_threads_lasting_callback(program, fixture_library):
    with libcall.Session(program, channel="shm") as s:
        lib = s.library(fixture_library)
        start = lib.declare("int start_timer(int (*f)(int), int ms)")
        result = lib.declare("int timer_result(void)")
        called = threading.Event()

        def tripled(ms):
            called.set()
            return ms * 3

        callback = s.callback("int f(int ms)", tripled)
        for ms in (1, 20, 60):
            called.clear()
            assert start(callback, ms) == 0
            # Nothing asked: the session's own thread, asleep on the
            # answers' ring, is woken for the line.
            assert called.wait(5), ms
            time.sleep(0.02)
            assert result() == ms * 3


# Session memory in place.


def _requests_counted(s):
    """The requests the session makes from now on, counted."""
    made = []
    conversation = s._conversation
    real_call = conversation.call

    def call(body, *rest):
        made.append(body)
        return real_call(body, *rest)

    conversation.call = call
    return made


@shared_only
def test_session_memory_is_a_buffer(program, fixture_library):
    cases = [
        # (data_type, count, value, its buffer's format, its view's items)
        ("double", 3, [1.5, 2.5], "<d", [1.5, 2.5, 0.0]),
        ("int", 2, [-7, 9], "<i", [-7, 9]),
        ("unsigned char", 4, b"ab", "<B", [97, 98, 0, 0]),
        ("unsigned short", 2, [1, 65535], "<H", [1, 65535]),
        ("float", None, 0.5, "<f", [0.5]),
    ]
    with libcall.Session(program, channel="shm") as s:
        for data_type, count, value, format, listed in cases:
            memory = s.alloc(data_type, count, value)
            buffer = memoryview(memory)
            assert (buffer.format, memory.view().tolist()) == (
                format, listed), data_type
            assert buffer.nbytes == memory.size == memory.view().nbytes
        # Reads and writes in place, no request made; native code and the
        # read requests see them.
        scale = s.library(fixture_library).declare(
            "void scale(double *values, int count, double k)")
        values = s.alloc("double", 4, [1.0, 2.0, 3.0, 4.0])
        made = _requests_counted(s)
        values.view()[1] = 20.0
        values[2] = 30.0  # Indexed as a ctypes array of its type.
        assert values.read() == [1.0, 20.0, 30.0, 4.0]
        values.write([5.0, 6.0])
        assert bytes(values) == array.array("d", [5, 6, 0, 0]).tobytes()
        assert made == []
        scale(values, 4, 2.0)
        assert values.view().tolist() == [10.0, 12.0, 0.0, 0.0]
        assert s.at(values.address, "double", 4).read() == [10.0, 12.0, 0, 0]
        # A MiB of bytes in and out.
        big = s.alloc("unsigned char", 1 << 20)
        data = os.urandom(1 << 20)
        made.clear()
        big.write(data)
        assert big.read() == data and bytes(big) == data
        assert made == []
        # What does not convert is told by the request, as before.
        small = s.alloc("int", 2)
        with pytest.raises(libcall.CallFailed, match="cannot convert"):
            small.write(["x"])


def test_memory_through_the_pipes_is_no_buffer(program):
    with libcall.Session(program, channel="pipe") as s:
        memory = s.alloc("double", 2, [1.0, 2.0])
        with pytest.raises(TypeError):
            memoryview(memory)
        with pytest.raises(libcall.LibcallError) as raised:
            memory.view()
        assert str(raised.value) == (
            f"{memory!r} lies in no memory shared with this host: read() and "
            "write() reach it")
        assert memory.read() == [1.0, 2.0]


@pytest.mark.parametrize("channel", CHANNELS)
def test_many_reads_in_one_request(program, channel):
    with libcall.Session(program, channel=channel) as s:
        ints = s.alloc("int", 3, [1, 2, 3])
        text = s.alloc("char", 4, "abc")
        pair = s.struct("struct pair { int a; double b; }")
        one = s.alloc(pair, None, pair(4, 0.25))
        made = _requests_counted(s)
        assert s.read_many([ints, (ints.address + 4, "int"), text,
                            (text.address, "unsigned char", 2), one]) == [
            [1, 2, 3], 2, b"abc\x00", b"ab", pair(4, 0.25)]
        assert len(made) == 1 and made[0].startswith(b'"reads": [')
        with pytest.raises(libcall.CallFailed) as failed:
            s.read_many([ints, (ints.address, "int", 4)])
        assert str(failed.value).startswith(
            "reads 2: read: 16 bytes at ")
        assert s.read_many([]) == []
        for wrong in [(ints.address,), ("x", "int"), 5, (1, "int", 1, 1)]:
            with pytest.raises(TypeError) as refused:
                s.read_many([ints, wrong])
            assert str(refused.value) == (
                "reads 2: a place is a Memory or an (address, data_type, "
                f"count) tuple, not {wrong!r}")


# Calls in bulk.


@pytest.mark.parametrize("channel", CHANNELS)
def test_map_over_typed_buffers(program, channel, fixture_library,
                                libm_name):
    with libcall.Session(program, channel=channel) as s:
        fixture = s.library(fixture_library)
        mix = [array.array("f", [1.0, 2.0]),
               memoryview(bytes([1, 0])).cast("?"),
               array.array("f", [0.5, 0.25]), array.array("d", [4, 8]),
               memoryview(bytes([0, 1])).cast("?"), array.array("i", [3, -3])]
        cases = [
            # (declaration, library, buffers, typecode, results)
            ("double cos(double x)", libm_name, [array.array("d", [0, 1])],
             "d", [1.0, math.cos(1)]),
            ("float float_half(float x)", fixture_library,
             [array.array("f", [3, 5])], "f", [1.5, 2.5]),
            ("short narrow_short(int x)", fixture_library,
             [array.array("i", [65537, -1, 40000])], "h", [1, -1, -25536]),
            ("bool narrow_bool(int x)", fixture_library,
             [array.array("i", [0x100, 1])], "?", [True, False]),
            ("long handle_read(const struct handle *h)", fixture_library,
             [fixture.declare("struct handle *handle_open(long value)").map(
                 array.array("l", [5, -6]))], "l", [5, -6]),
            ("double float_bool_mix(float a, bool b, float c, double d, "
             "bool e, int f)", fixture_library, mix, "d",
             [1000 + 100 + 0.5 + 2 + 3, 2000 + 0.25 + 4 + 10 - 3]),
            ("double cos(double x)", libm_name, [array.array("d")], "d", []),
        ]
        for declaration, library, buffers, typecode, expected in cases:
            function = s.library(library).declare(declaration)
            results = function.map(*buffers)
            found = getattr(results, "typecode", None) or results.format
            assert (found, list(results)) == (typecode, expected), \
                declaration


@pytest.mark.parametrize("channel", CHANNELS)
def test_buffers_that_do_not_match(program, channel, fixture_library,
                                   libm_name):
    with libcall.Session(program, channel=channel) as s:
        cos = s.library(libm_name).declare("double cos(double x)")
        ldexp = s.library(libm_name).declare("double ldexp(double x, int e)")
        length = s.library(fixture_library).declare(
            "unsigned long long text_length(const char *s)")
        add = s.library(fixture_library).declare(
            "int add_and_store(int a, int b, _Out_ int *sum)")
        cases = [
            # (function, buffers, the error)
            (cos, [array.array("f", [1])], TypeError, "cos(): buffer 1 holds "
             "items of format 'f' (4 bytes), not parameter 1's double "
             "(8 bytes)"),
            (ldexp, [array.array("d", [1, 2]), array.array("i", [1])],
             TypeError, "ldexp(): buffer 2 holds 1 items, buffer 1 2"),
            (ldexp, [array.array("d", [1])], TypeError, "ldexp() takes 2 "
             "parameters: map it over as many buffers, not 1"),
            (add, [array.array("i", [1]), array.array("i", [1])], TypeError,
             "add_and_store() cannot be called in bulk: each parameter must "
             "be a number or an address by value, the result a number, an "
             "address or void"),
            (length, [array.array("L", [0])], TypeError,
             "text_length() cannot be called in bulk: each parameter must "
             "be a number or an address by value, the result a number, an "
             "address or void"),
        ]
        for function, buffers, kind, expected in cases:
            with pytest.raises(kind) as raised:
                function.map(*buffers)
            assert str(raised.value) == expected
        assert list(cos.map(array.array("d", [0]))) == [1.0]


@pytest.mark.parametrize("channel", CHANNELS)
def test_an_end_in_bulk_names_its_row(program, channel, misbehaving_library,
                                      libc_name):
    shared = channel == "shm"
    with libcall.Session(program, channel=channel, restart=True) as s:
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        with pytest.raises(libcall.SessionEnded) as ended:
            crash_after.map(array.array("i", [3] * 5))
        assert ended.value.signal == "SIGSEGV"
        # Through the region's header the row is known, and the results
        # before it lie in session memory; the pipes tell neither.
        assert (ended.value.row, ended.value.answers) == (
            (2, [0, 0]) if shared else (None, []))
        sleep = s.library(libc_name).declare(
            "unsigned int sleep(unsigned int s)")
        with s.time_limit(0.5):
            with pytest.raises(libcall.CallTimedOut) as timed_out:
                sleep.map(array.array("I", [0, 0, 2, 0]))
        assert timed_out.value.error == (
            "the call ran past its time limit of 0.5 s (at row 3 of 4)")
        assert (timed_out.value.row, timed_out.value.limit) == (2, 0.5)
        assert timed_out.value.answers == ([0, 0] if shared else [])


@pytest.mark.parametrize("channel", CHANNELS)
def test_memory_of_an_ended_process_is_gone(program, channel,
                                            misbehaving_library):
    def uses(m):
        return [m.read, lambda: m.write([1, 2]), lambda: bytes(m)]

    s = libcall.Session(program, channel=channel)
    memory = s.alloc("int", 2, [7, 8])
    s.close()
    for use in uses(memory):
        with pytest.raises(libcall.LibcallError) as gone:
            use()
        assert str(gone.value) == "the session is closed"
    with libcall.Session(program, channel=channel, restart=False) as s:
        memory = s.alloc("int", 2, [7, 8])
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        with pytest.raises(libcall.SessionEnded):
            crash_after(1)
        for use in uses(memory):
            with pytest.raises(libcall.LibcallError) as gone:
                use()
            assert str(gone.value) == (
                "this memory belonged to a session process that ended: "
                "memory and lasting callbacks do not survive a restart")


@pytest.mark.parametrize("channel", CHANNELS)
def test_integers_for_floats_round_once(program, channel, fixture_library,
                                        libm_name):
    # Halfway between two floats once made a double: C rounds it once, up.
    big = 2**60 + 2**36 + 1
    as_c = float(2**60 + 2**37)
    with libcall.Session(program, channel=channel) as s:
        half = s.library(fixture_library).declare("float float_half(float x)")
        assert half(big) == as_c / 2
        assert list(half.map([big, -big, 3])) == [as_c / 2, -as_c / 2, 1.5]
        assert list(half.map([(big,), (3.0,)])) == [as_c / 2, 1.5]
        ldexpf = s.library(libm_name).declare("float ldexpf(float x, int e)")
        assert list(ldexpf.map([(big, -1), (-big, 0)])) == [as_c / 2, -as_c]
        box = s.alloc("float", 2)
        box.write([big, -big])
        assert box.read() == [as_c, -as_c]


@shared_only
def test_a_row_past_those_sent_is_no_row(program, misbehaving_library,
                                         monkeypatch):
    # Called code may write over the region's header: a row it claims past
    # the rows sent is not believed.
    with libcall.Session(program, channel="shm", restart=True) as s:
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        channel = s._conversation.channel
        monkeypatch.setattr(channel, "batch_progress", lambda: (1000, 5))
        with pytest.raises(libcall.SessionEnded) as ended:
            crash_after.map(array.array("i", [3] * 5))
        assert (ended.value.row, ended.value.answers) == (None, [])


def test_an_end_names_a_long_request_by_its_beginning(program,
                                                     misbehaving_library):
    # On the pipes a call in bulk sends its rows in the request itself.
    with libcall.Session(program, channel="pipe", restart=True) as s:
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        with pytest.raises(libcall.SessionEnded) as ended:
            crash_after.map(array.array("i", [100_000] * 200_000))
        sent = ended.value.request
        assert len(sent["args"]) == 1_066_668  # 800,000 bytes in base64.
        assert str(ended.value) == (
            "the session's process ended by SIGSEGV (serving "
            f"{repr(sent)[:300]}...); a new process was started and the "
            "declarations made again: memory and lasting callbacks did not "
            "survive")


@pytest.mark.parametrize("channel", CHANNELS)
def test_map_over_python_numbers(program, channel, libm_name,
                                 misbehaving_library):
    with libcall.Session(program, channel=channel, restart=True) as s:
        ldexp = s.library(libm_name).declare("double ldexp(double x, int e)")
        made = _requests_counted(s)
        rows = [(i / 8, i % 5) for i in range(5000)]
        assert list(ldexp.map(rows)) == [x * 2 ** e for x, e in rows]
        # Through the shared channel, one call in bulk a batch of 2,048.
        if channel == "shm":
            assert [body[:24] for body in made
                    if body.startswith(b'"call"')] == \
                [b'"call": 1, "rows": 2048,'] * 2 + \
                [b'"call": 1, "rows": 904, ']
            # Items that are tuples of one argument pack the same.
            cos = s.library(libm_name).declare("double cos(double x)")
            made.clear()
            assert list(cos.map([(0.0,)] * 3000)) == [1.0] * 3000
            assert [body.split(b', "args"')[0] for body in made] == [
                b'"call": %d, "rows": 2048' % cos.handle,
                b'"call": %d, "rows": 952' % cos.handle]
        # An item that does not pack goes alone, where its outcome is due.
        outcomes = ldexp.map([(1.0, 1), (2.0, 2), (3.0, "x"), (4.0, 1)])
        assert [next(outcomes), next(outcomes)] == [2.0, 8.0]
        with pytest.raises(libcall.CallFailed) as failed:
            next(outcomes)
        assert str(failed.value).startswith("args 2: ")
        assert list(ldexp.map([(0.5, 1), (2**70, 0)])) == [1.0, 2.0 ** 70]
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        yielded = []
        with pytest.raises(libcall.SessionEnded) as ended:
            for outcome in crash_after.map([4] * 6):
                yielded.append(outcome)
        # The outcomes before the crash come first, as they are kept.
        assert yielded == ended.value.answers == [0, 0, 0]
        assert ended.value.request == {"call": crash_after.handle,
                                       "args": [4]}
        assert ended.value.row == (3 if channel == "shm" else None)


# A restart that cannot declare a header again.


def test_functions_of_a_header_declared_no_more(program, fixture_library,
                                                tmp_path):
    import shutil
    if shutil.which("cc") is None:
        pytest.skip("no C compiler")
    whole = ("int count_call(void);\nint bool_to_int(_Bool b);\n"
             "void crash(void);\n")
    header = tmp_path / "changing.h"
    header.write_text(whole)
    with libcall.Session(program, restart=True, stderr=-1) as s:
        lib = s.include("changing.h", fixture_library,
                        flags=["-I", str(tmp_path)])
        assert (lib.count_call(), lib.bool_to_int(False)) == (1, 3)
        # A function the header declares no more cannot be called.
        header.write_text(whole.replace("int bool_to_int(_Bool b);\n", ""))
        with pytest.raises(libcall.SessionEnded):
            lib.crash()
        assert lib.count_call() == 1
        with pytest.raises(libcall.LibcallError) as lost:
            lib.bool_to_int(True)
        assert str(lost.value) == ("bool_to_int could not be declared again "
                                   "when the session started again: "
                                   "declared no more")
        # The header gone: none of its functions can be called, where they
        # kept the handles of the process before.
        header.unlink()
        with pytest.raises(libcall.SessionEnded) as ended:
            lib.crash()
        assert "not declared again: changing.h: include: " in \
            ended.value.error
        for function in (lib.count_call, lib.crash):
            assert function.handle is None
            with pytest.raises(libcall.LibcallError,
                               match=f"^{function.name} could not be "
                               "declared again when the session started "
                               "again: include: "):
                function()
            with pytest.raises(libcall.LibcallError,
                               match="could not be declared again"):
                list(function.map([()]))
        # Declared again once the header is back.
        header.write_text(whole)
        with pytest.raises(libcall.SessionEnded):
            s.library(fixture_library).declare("void crash(void)")()
        assert lib.count_call() == 1


@threaded
@pytest.mark.parametrize("channel", CHANNELS)
def test_a_call_in_bulk_from_a_callback_during_one(program, channel,
                                                   fixture_library, libc_name,
                                                   libm_name):
    with libcall.Session(program, channel=channel) as s:
        start = s.library(fixture_library).declare(
            "int start_timer(int (*f)(int), int ms)")
        sleep = s.library(libc_name).declare(
            "unsigned int sleep(unsigned int s)")
        ldexp = s.library(libm_name).declare("double ldexp(double x, int e)")
        inner = []

        def during(ms):
            inner.append(ldexp.map(array.array("d", [1.0, 3.0]),
                                   array.array("i", [ms, 1])))
            return 0

        callback = s.callback("int f(int ms)", during)
        assert start(callback, 100) == 0
        # The timer's callback comes while these rows sleep; its own rows
        # must not take their room (its 100 would be the last row's sleep).
        began = time.monotonic()
        assert list(sleep.map(array.array("I", [0, 1, 0]))) == [0, 0, 0]
        assert time.monotonic() - began < 10
        assert [list(results) for results in inner] == [[2.0 ** 100, 6.0]]
        assert list(ldexp.map(array.array("d", [5.0]),
                              array.array("i", [2]))) == [20.0]


def _cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@shared_only
@pytest.mark.skipif(not os.path.exists("/proc/self/stat"),
                    reason="no /proc to read processor time from")
def test_an_idle_session_sleeps(program, fixture_library):
    with libcall.Session(program, channel="shm") as s:
        # A lasting callback: the session's own thread waits on the ring.
        s.callback("int f(int x)", lambda x: x)
        s.layout("int")
        pid = s._conversation.channel.process.pid
        time.sleep(0.1)  # Past both sides' spin.
        host, program_cpu = time.process_time(), _cpu_seconds(pid)
        time.sleep(1)
        # Each wakes every 50 ms to look at the other: well under 5 % of a
        # core (a side spinning would take all of one).
        assert time.process_time() - host < 0.05
        assert _cpu_seconds(pid) - program_cpu < 0.05
