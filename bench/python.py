"""From Python, the libcall package through each channel (the shared
memory and the pipes) beside ctypes in process, in one run: a declared cos
called one at a time, map over Python floats, map over an array('d') of
10,000,000 values (a call in bulk), the callbacks of a qsort of 10,000 ints
with a Python comparator, and a MiB written to and read from a Memory.
Each figure is the median of five rounds taken in turn (so that the
machine's load falls on every way alike), with the lowest and highest;
then where a call's time goes, and, when an earlier Python host of the
protocol is given, its calls, pipeline and callbacks.
    python3 bench/python.py PROGRAM LIBC [EARLIER_HOST.py]
The mathematics library is LIBCALL_LIBM's, else libm.so.6."""

import array
import ctypes
import os
import random
import runpy
import statistics
import sys
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import libcall  # noqa: E402
from libcall.wire import dumps, loads  # noqa: E402

program, libc_name = sys.argv[1], sys.argv[2]
libm_name = os.environ.get("LIBCALL_LIBM", "libm.so.6")
earlier = None
if len(sys.argv) > 3:
    earlier = types.SimpleNamespace(**runpy.run_path(sys.argv[3]))

ROUNDS = 5
CALLS = 20000
FLOATS = [i / 100000 for i in range(200000)]
BULK = array.array("d", (i / 1e6 for i in range(10_000_000)))
VALUES = random.Random(1).sample(range(-10**6, 10**6), 10000)
MIB = os.urandom(1 << 20)
MIB_TIMES = 40
ROWS = [("cos one call at a time, calls/s", 250_000),
        ("map over Python floats, calls/s", 1_000_000),
        ("map over array('d') of 10 M, calls/s", 10_000_000),
        ("qsort comparator callbacks, /s", 200_000),
        ("a MiB written to a Memory, bytes/s", 1e9),
        ("a MiB read from a Memory, bytes/s", 1e9)]


def rate(count, started):
    return count / (time.perf_counter() - started)


def compare(a, b):
    compare.count += 1
    return (a > b) - (a < b)


def package_round(s):
    cos = s.library(libm_name).declare("double cos(double x)")
    started = time.perf_counter()
    for _ in range(CALLS):
        cos(0.5)
    one = rate(CALLS, started)
    started = time.perf_counter()
    total = sum(cos.map(FLOATS))
    mapped = rate(len(FLOATS), started)
    started = time.perf_counter()
    results = cos.map(BULK)
    bulk = rate(len(BULK), started)
    assert len(results) == len(BULK) and abs(results[1] - 1) < 1e-9
    del results
    qsort = s.library(libc_name).declare(
        "void qsort(void *b, size_t n, size_t size, "
        "int (*cmp)(const int *, const int *))")
    numbers = s.alloc("int", len(VALUES), VALUES)
    compare.count = 0
    started = time.perf_counter()
    qsort(numbers, len(VALUES), 4, compare)
    callbacks = rate(compare.count, started)
    assert numbers.read() == sorted(VALUES)
    numbers.free()
    room = s.alloc("unsigned char", len(MIB))
    started = time.perf_counter()
    for _ in range(MIB_TIMES):
        room.write(MIB)
    written = rate(MIB_TIMES * len(MIB), started)
    started = time.perf_counter()
    for _ in range(MIB_TIMES):
        back = room.read()
    read = rate(MIB_TIMES * len(MIB), started)
    assert back == MIB and total > 0
    room.free()
    return [one, mapped, bulk, callbacks, written, read]


def ctypes_round():
    cos = ctypes.CDLL(libm_name).cos
    cos.argtypes, cos.restype = [ctypes.c_double], ctypes.c_double
    started = time.perf_counter()
    for _ in range(CALLS * 10):
        cos(0.5)
    one = rate(CALLS * 10, started)
    started = time.perf_counter()
    total = sum([cos(x) for x in FLOATS])
    mapped = rate(len(FLOATS), started)
    # Its loop over an array, the first 2,000,000 values of the same.
    part = memoryview(BULK)[:2_000_000]
    started = time.perf_counter()
    results = array.array("d", [cos(x) for x in part])
    bulk = rate(len(part), started)
    assert abs(results[1] - 1) < 1e-9 and total > 0
    libc = ctypes.CDLL(libc_name)
    kind = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                            ctypes.POINTER(ctypes.c_int))
    comparator = kind(lambda a, b: compare(a[0], b[0]))
    numbers = (ctypes.c_int * len(VALUES))(*VALUES)
    libc.qsort.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
                           kind]
    compare.count = 0
    started = time.perf_counter()
    libc.qsort(numbers, len(VALUES), 4, comparator)
    callbacks = rate(compare.count, started)
    assert list(numbers) == sorted(VALUES)
    room = ctypes.create_string_buffer(len(MIB))
    started = time.perf_counter()
    for _ in range(MIB_TIMES):
        ctypes.memmove(room, MIB, len(MIB))
    written = rate(MIB_TIMES * len(MIB), started)
    started = time.perf_counter()
    for _ in range(MIB_TIMES):
        back = ctypes.string_at(room, len(MIB))
    read = rate(MIB_TIMES * len(MIB), started)
    assert back == MIB
    return [one, mapped, bulk, callbacks, written, read]


def switches(pid):
    """The voluntary context switches of process `pid` so far (each a
    sleep: a wait on the pipe or the futex), or None where /proc has
    none."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def where_the_time_goes(s):
    """A declared call's microseconds: the whole call, making its line,
    reading its answer, a line's round trip through the channel alone
    (written, and its answer read, as the package does: its own code, the
    wake-up and the program's work), and the program's sleeps a call."""
    cos = s.library(libm_name).declare("double cos(double x)")
    conversation = s._conversation
    channel = conversation.channel
    count = 20000
    before = switches(channel.process.pid)
    started = time.perf_counter()
    for _ in range(count):
        cos(0.5)
    whole = (time.perf_counter() - started) / count * 1e6
    after = switches(channel.process.pid)
    sleeps = None if before is None or after is None else \
        (after - before) / count
    line = b'{"tag": 0, "call": %d, "args": [0.5]}\n' % cos.handle
    started = time.perf_counter()
    for _ in range(count):
        channel.write(line)
        channel.read_line()
    trip = (time.perf_counter() - started) / count * 1e6
    # The line and the answer as a call of arguments that travel as they
    # are makes and reads them (Function.__call__).
    started = time.perf_counter()
    for _ in range(count):
        conversation.head() + b'"call": %d, "args": %s' % (
            cos.handle, dumps((0.5,)).encode()) + b"}\n"
    encoding = (time.perf_counter() - started) / count * 1e6
    answer = b'{"tag": 123456, "result": 0.8775825618903728}'
    started = time.perf_counter()
    for _ in range(count):
        loads(answer).get("result")
    decoding = (time.perf_counter() - started) / count * 1e6
    return whole, encoding, decoding, trip, sleeps


def earlier_round():
    session = earlier.Session(program)
    int_value = {"data_type": "int", "is_pointer": False, "value": -5}
    int_result = {"data_type": "int", "is_pointer": False}
    started = time.perf_counter()
    for _ in range(CALLS):
        session.call(libc_name, "abs", [int_value], int_result)
    calls = rate(CALLS, started)
    request = {"lib_path": libc_name, "func_name": "abs",
               "params": [int_value], "return_type": int_result}
    started = time.perf_counter()
    answers = session.pipeline([request] * len(FLOATS))
    mapped = rate(len(FLOATS), started)
    assert all(a == {"result": 5} for a in answers)
    session.close()
    return calls, mapped


ways = {"libcall, shared memory": "shm", "libcall, pipes": "pipe",
        "ctypes, in process": None}
sessions = {way: libcall.Session(program, channel=channel)
            for way, channel in ways.items() if channel is not None}
figures = {way: [] for way in ways}
times = {way: [] for way in sessions}
earlier_figures = []
for _ in range(ROUNDS):
    for way in ways:
        figures[way].append(package_round(sessions[way]) if way in sessions
                            else ctypes_round())
    for way, s in sessions.items():
        times[way].append(where_the_time_goes(s))
    if earlier is not None:
        earlier_figures.append(earlier_round())
for s in sessions.values():
    s.close()


def cell(values):
    low, mid, high = min(values), statistics.median(values), max(values)
    if mid >= 1e8:
        return f"{mid / 1e9:.2f} G ({low / 1e9:.2f}–{high / 1e9:.2f})"
    return f"{mid:,.0f} ({low:,.0f}–{high:,.0f})"


print("| figure (median of 5, lowest–highest) | target | " +
      " | ".join(ways) + " |")
print("|---|---:|" + "---:|" * len(ways))
for index, (what, target) in enumerate(ROWS):
    cells = [cell([f[index] for f in figures[way]]) for way in ways]
    shown = f"{target / 1e9:g} G" if target >= 1e8 else f"{target:,.0f}"
    print(f"| {what} | {shown} | " + " | ".join(cells) + " |")
print()
for index, (what, target) in enumerate(ROWS):
    for way in sessions:
        got = statistics.median(f[index] for f in figures[way])
        print(f"- {what}, {way}: {'met' if got >= target else 'NOT met'} "
              f"({got / target:.2f} of the target)")
print()
print("Where a declared cos call's time goes, microseconds (median of 5): "
      "making its line, reading its answer, the conversation's own "
      "bookkeeping, and a line's round trip through the channel alone (the "
      "package's channel code, the wake-up and the program's work); and "
      "the program's sleeps a call (each a wake-up paid):")
print()
print("| channel | a call | making its line | reading its answer | "
      "bookkeeping | the round trip | sleeps a call |")
print("|---|---:|---:|---:|---:|---:|---:|")
for way in sessions:
    whole, encoding, decoding, trip = (
        statistics.median(t[i] for t in times[way]) for i in range(4))
    sleeps = [t[4] for t in times[way] if t[4] is not None]
    slept = f"{statistics.median(sleeps):.3f}" if sleeps else ""
    print(f"| {way} | {whole:.2f} | {encoding:.2f} | {decoding:.2f} | "
          f"{whole - encoding - decoding - trip:.2f} | {trip:.2f} | "
          f"{slept} |")
if earlier is not None:
    print()
    print(f"An earlier host ({Path(sys.argv[3]).name}): abs one at a time "
          f"{statistics.median(f[0] for f in earlier_figures):,.0f}/s, "
          f"pipelined {statistics.median(f[1] for f in earlier_figures):,.0f}"
          "/s")
