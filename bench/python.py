"""Calls per second from Python: the libcall package (one declared call at
a time, map, and callbacks of a qsort with a Python comparator) beside
ctypes in process, and beside an earlier Python host of the protocol when
one is given (its session's call, pipeline and callbacks), each figure the
median of five rounds taken in turn; then a pool of sessions against one
session on zlib's compress2 of 1 MiB buffers (see pool_figures).
    python3 bench/python.py PROGRAM LIBC [EARLIER_HOST.py]"""

import ctypes
import random
import runpy
import statistics
import sys
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import libcall  # noqa: E402

program, libc_name = sys.argv[1], sys.argv[2]
earlier = None
if len(sys.argv) > 3:
    earlier = types.SimpleNamespace(**runpy.run_path(sys.argv[3]))

CALLS = 20000
MAPPED = 200000
VALUES = random.Random(1).sample(range(-10**6, 10**6), 10000)


def rate(count, started):
    return count / (time.perf_counter() - started)


def compare(a, b):
    compare.count += 1
    return (a > b) - (a < b)


def package_round(s):
    libc = s.library(libc_name)
    abs_ = libc.declare("int abs(int)")
    started = time.perf_counter()
    for _ in range(CALLS):
        abs_(-5)
    calls = rate(CALLS, started)
    started = time.perf_counter()
    assert sum(abs_.map([-5] * MAPPED)) == 5 * MAPPED
    mapped = rate(MAPPED, started)
    qsort = libc.declare("void qsort(void *b, size_t n, size_t size, "
                         "int (*cmp)(const int *, const int *))")
    numbers = s.alloc("int", len(VALUES), VALUES)
    compare.count = 0
    started = time.perf_counter()
    qsort(numbers, len(VALUES), 4, compare)
    callbacks = rate(compare.count, started)
    assert numbers.read() == sorted(VALUES)
    numbers.free()
    return calls, mapped, callbacks


def ctypes_round():
    libc = ctypes.CDLL(libc_name)
    abs_ = libc.abs
    abs_.argtypes, abs_.restype = [ctypes.c_int], ctypes.c_int
    started = time.perf_counter()
    for _ in range(CALLS * 10):
        abs_(-5)
    calls = rate(CALLS * 10, started)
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
    return calls, None, callbacks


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
    answers = session.pipeline([request] * MAPPED)
    mapped = rate(MAPPED, started)
    assert all(a == {"result": 5} for a in answers)
    pointer = {"data_type": "int", "is_pointer": True}
    comparator = {"data_type": {"function": {
        "params": [pointer, pointer], "return_type": int_result}},
        "is_pointer": False, "name": "cmp"}
    compare.count = 0
    started = time.perf_counter()
    done = session.call(libc_name, "qsort", [
        {"data_type": "int", "is_pointer": True, "count": len(VALUES),
         "value": VALUES, "is_in": False, "name": "a"},
        {"data_type": "unsigned long", "is_pointer": False,
         "value": len(VALUES)},
        {"data_type": "unsigned long", "is_pointer": False, "value": 4},
        comparator], "", {"cmp": compare})
    callbacks = rate(compare.count, started)
    assert done["out_params"][0]["value"] == sorted(VALUES)
    session.close()
    return calls, mapped, callbacks


ways = {"libcall package": None, "ctypes, in process": ctypes_round}
if earlier is not None:
    ways[f"earlier host ({Path(sys.argv[3]).name})"] = earlier_round
figures = {way: [] for way in ways}
with libcall.Session(program) as s:
    for _ in range(5):
        for way, run in ways.items():
            figures[way].append(package_round(s) if run is None else run())


def median(way, index):
    values = [f[index] for f in figures[way] if f[index] is not None]
    return statistics.median(values) if values else None


print("| way | calls one at a time | many calls (map, pipeline) | "
      "callbacks (qsort of 10,000 ints) |")
print("|---|---:|---:|---:|")
for way in ways:
    cells = [median(way, i) for i in range(3)]
    print(f"| {way} | " + " | ".join(
        "" if c is None else f"{c:,.0f}" for c in cells) + " |")
if earlier is not None:
    first, last = "libcall package", list(ways)[-1]
    print()
    for index, what, target in ((0, "one call at a time", 1.5),
                                (1, "map against pipeline", 2.0),
                                (2, "callbacks", 1.2)):
        ratio = median(first, index) / median(last, index)
        print(f"- {what}: {ratio:.2f} times the earlier host's "
              f"(target {target})")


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
