"""From Python, the libcall package through each channel (the shared
memory and the pipes) beside ctypes in process, in one run: a declared cos
called one at a time, map over Python floats, map over an array('d') of
10,000,000 values (a call in bulk), the callbacks of a qsort of 10,000 ints
with a Python comparator, and a MiB written to and read from a Memory.
Each figure is the median of five rounds taken in turn (so that the
machine's load falls on every way alike), with the lowest and highest;
then where a call's time goes, and, when an earlier Python host of the
protocol is given, its calls and pipeline; then a pool of sessions against
one session on zlib's compress2 of 1 MiB buffers (see pool_figures).
    python3 bench/python.py PROGRAM LIBC [EARLIER_HOST.py]
The mathematics library is LIBCALL_LIBM's, else the one the system
names for "m"."""

import array
import ctypes
import ctypes.util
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
libm_name = os.environ.get("LIBCALL_LIBM") or ctypes.util.find_library("m")
earlier = None
if len(sys.argv) > 3:
    earlier = types.SimpleNamespace(**runpy.run_path(sys.argv[3]))

ROUNDS = 5
CALLS = 20000
MAPPED = 200000
FLOATS = [i / 100000 for i in range(MAPPED)]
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


def pool_figures():
    """zlib's compress2 of 1 MiB buffers (a CPU-bound native function),
    buffers a second: one session a call at a time, Pool(k).map for each
    size k, and ctypes in process on one thread and on k threads (its
    calls release the GIL), each the median of three rounds with their
    range; then abs through one session's map and Pool(k).map, where the
    time is the host's own. LIBCALL_POOL_BUFFERS (default 100) buffers a
    round, LIBCALL_POOL_SIZES (default "2") the sizes."""
    import ctypes.util
    import os
    import zlib
    from concurrent.futures import ThreadPoolExecutor

    libz = ctypes.util.find_library("z")
    if libz is None:
        print("\nno zlib found: the pool's figures are not measured")
        return
    count = int(os.environ.get("LIBCALL_POOL_BUFFERS", "100"))
    sizes = [int(k) for k in os.environ.get("LIBCALL_POOL_SIZES",
                                            "2").split(",")]
    prototype = ("int compress2(unsigned char *dest, unsigned long *dest_len, "
                 "const unsigned char *source, unsigned long source_len, "
                 "int level)")
    # Eight different buffers in turn: DNA-like bytes, packed to about a
    # third, so that 1 MiB of room holds the result.
    generator = random.Random(7)
    buffers = [bytes(b"ACGT"[byte & 3]
                     for byte in generator.randbytes(1 << 20))
               for _ in range(8)]
    room = bytes(1 << 20)

    def items():
        for i in range(count):
            source = buffers[i % len(buffers)]
            yield room, len(room), source, len(source), 6

    def check(outcomes):
        """Checks the outcomes as they come (a thousand MiB are not kept);
        the seconds from now until the last."""
        started = time.perf_counter()
        done = 0
        for i, (status, packed, length) in enumerate(outcomes):
            assert status == 0
            if i < len(buffers):
                assert zlib.decompress(packed[:length]) == buffers[i]
            done += 1
        assert done == count
        return time.perf_counter() - started

    def one_session():
        with libcall.Session(program) as s:
            compress2 = s.library(libz).declare(prototype)
            return count / check(compress2(*args) for args in items())

    def pool_of(k):
        def run():
            with libcall.Pool(k, program) as pool:
                compress2 = pool.library(libz).declare(prototype)
                return count / check(compress2.map(items()))
        return run

    z = ctypes.CDLL(libz)
    z.compress2.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.c_char_p, ctypes.c_ulong, ctypes.c_int]

    def ctypes_compress(source):
        dest = ctypes.create_string_buffer(1 << 20)
        length = ctypes.c_ulong(len(dest))
        status = z.compress2(dest, ctypes.byref(length), source, len(source),
                             6)
        return status, dest.raw, length.value

    def ctypes_threads(k):
        def run():
            sources = (args[2] for args in items())
            if k == 1:
                return count / check(ctypes_compress(s) for s in sources)
            with ThreadPoolExecutor(k) as executor:
                return count / check(executor.map(ctypes_compress, sources))
        return run

    ways = {"one session, a call at a time": one_session}
    for k in sizes:
        ways[f"Pool({k}).map"] = pool_of(k)
    ways["ctypes, in process, one thread"] = ctypes_threads(1)
    for k in sizes:
        ways[f"ctypes, in process, {k} threads"] = ctypes_threads(k)
    rates = {way: [] for way in ways}
    for _ in range(3):
        for way, run in ways.items():
            rates[way].append(run())
    single = statistics.median(rates["one session, a call at a time"])
    print()
    print(f"zlib's compress2 of {count} buffers of 1 MiB "
          f"(median of 3 rounds, {os.cpu_count()} processors seen):")
    print()
    print("| way | buffers/s | range | against one session | "
          "per session or thread |")
    print("|---|---:|---:|---:|---:|")
    for way, figures in rates.items():
        middle = statistics.median(figures)
        k = 1
        for size in sizes:
            if f"({size})" in way or f" {size} threads" in way:
                k = size
        print(f"| {way} | {middle:.2f} | {min(figures):.2f}–"
              f"{max(figures):.2f} | {middle / single:.2f} | "
              f"{middle / single / k:.2f} |")

    # A call that costs the native code nothing: what the pool's threads
    # add to a map whose time is the host's own.
    def abs_map(make):
        def run():
            with make() as owner:
                abs_ = owner.library(libc_name).declare("int abs(int)")
                started = time.perf_counter()
                assert sum(abs_.map([-5] * MAPPED)) == 5 * MAPPED
                return rate(MAPPED, started)
        return run

    cheap = {"one session's map": abs_map(lambda: libcall.Session(program))}
    for k in sizes:
        cheap[f"Pool({k}).map"] = abs_map(
            lambda k=k: libcall.Pool(k, program))
    rates = {way: [] for way in cheap}
    for _ in range(3):
        for way, run in cheap.items():
            rates[way].append(run())
    print()
    print(f"abs through map, {MAPPED:,} calls (median of 3 rounds):")
    print()
    print("| way | calls/s | range |")
    print("|---|---:|---:|")
    for way, figures in rates.items():
        print(f"| {way} | {statistics.median(figures):,.0f} | "
              f"{min(figures):,.0f}–{max(figures):,.0f} |")


pool_figures()
