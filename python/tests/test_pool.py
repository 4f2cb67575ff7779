"""A pool of sessions: declarations made in each, calls spread over them
with the order of outcomes kept, a crash or a time limit restarting only
the session it happened in, what lives in one session refused, and
closing."""

import errno
import itertools
import os
import signal
import threading
import time

import pytest

import libcall
from conftest import threaded

SIGSEGV = int(signal.SIGSEGV)


def pids_of(pool, libc_name):
    """Each session's process id, asked of the session itself."""
    return [s.library(libc_name).declare("int getpid(void)")()
            for s in pool.sessions]


@pytest.fixture
def pool(program):
    with libcall.Pool(2, program) as p:
        yield p


@pytest.mark.parametrize("library, prototype, items, expected", [
    ("libc", "long labs(long j)", range(-3000, 3000),
     [abs(i) for i in range(-3000, 3000)]),
    ("fixture", "int add_and_store(int a, int b, _Out_ int *sum)",
     [(1, 2), (3, 4), (-5, 5)], [(2, 3), (12, 7), (-25, 0)]),
    ("fixture", "unsigned long long text_length(const char *s)",
     ["", "a", "bb", "ccc"] * 50, [0, 1, 2, 3] * 50),
    ("fixture", "int count_call(void)", [()], [1]),
    ("fixture", "int count_call(void)", [], []),
])
def test_map_keeps_the_order_of_outcomes(pool, libc_name, fixture_library,
                                         library, prototype, items,
                                         expected):
    path = libc_name if library == "libc" else fixture_library
    f = pool.library(path).declare(prototype)
    assert list(f.map(items)) == expected
    assert list(f.map(items, return_exceptions=True)) == expected


def test_calls_spread_over_the_sessions(pool, libc_name):
    pids = pids_of(pool, libc_name)
    assert len(set(pids)) == 2
    getpid = pool.library(libc_name).declare("int getpid(void)")
    # One call after another: the sessions in turn.
    assert [getpid() for _ in range(4)] == pids * 2

    def paced(count):
        # Items that come slowly, as from a reader: each of the map's
        # threads takes some before the iterable is done.
        for _ in range(count):
            time.sleep(0.002)
            yield ()

    outcomes = list(getpid.map(paced(100)))
    assert len(outcomes) == 100 and set(outcomes) == set(pids)


@threaded
def test_the_sessions_call_at_the_same_time(pool, libc_name):
    # Each comparator waits for the other session's: both calls must be
    # under way at once, their threads waiting with the GIL released.
    meeting = threading.Barrier(2, timeout=10)

    def compare(a, b):
        meeting.wait()
        return (a > b) - (a < b)

    qsort = pool.library(libc_name).declare(
        "void qsort(int *base, size_t n, size_t size, "
        "int (*cmp)(const int *a, const int *b))")
    outcomes = qsort.map([([2, 1], 2, 4, compare), ([9, 8], 2, 4, compare)])
    assert list(outcomes) == [(None, [1, 2]), (None, [8, 9])]
    # Calls from threads of the host's own take free sessions in turn.
    results = []
    callers = [threading.Thread(
        target=lambda v: results.append(qsort([v, 0], 2, 4, compare)),
        args=(v,)) for v in (5, 6)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join(timeout=15)
    assert sorted(results) == [(None, [0, 5]), (None, [0, 6])]


def test_a_crash_restarts_only_its_session(pool, libc_name):
    raise_signal = pool.library(libc_name).declare("int raise(int sig)")
    before = pids_of(pool, libc_name)
    outcomes = list(raise_signal.map([0, 0, SIGSEGV, 0, 0, 0],
                                     return_exceptions=True))
    crashed = outcomes.pop(2)
    assert outcomes == [0, 0, 0, 0, 0]
    assert isinstance(crashed, libcall.SessionEnded)
    assert (crashed.signal, crashed.restarted) == ("SIGSEGV", True)
    assert crashed.request["args"] == [SIGSEGV]
    after = pids_of(pool, libc_name)
    # One session started a new process; the other kept its own.
    assert len(set(before) & set(after)) == 1 and len(set(after)) == 2
    # Without return_exceptions the map raises there, after the outcomes
    # before it, and the pool goes on.
    yielded = []
    with pytest.raises(libcall.SessionEnded) as ended:
        for outcome in raise_signal.map([0, 0, 0, SIGSEGV, 0]):
            yielded.append(outcome)
    assert yielded == [0, 0, 0] and ended.value.restarted
    assert list(raise_signal.map([0] * 10)) == [0] * 10


def test_without_restart_an_ended_session_leaves_the_pool(program,
                                                         libc_name):
    with libcall.Pool(2, program, restart=False) as pool:
        raise_signal = pool.library(libc_name).declare("int raise(int sig)")
        getpid = pool.library(libc_name).declare("int getpid(void)")
        with pytest.raises(libcall.SessionEnded) as ended:
            raise_signal(SIGSEGV)
        assert ended.value.signal == "SIGSEGV" and not ended.value.restarted
        # The other session serves every call now.
        assert len(set(getpid.map([()] * 500))) == 1
        with pytest.raises(libcall.SessionEnded):
            raise_signal(SIGSEGV)
        for call in (lambda: getpid(), lambda: list(getpid.map([()] * 3)),
                     lambda: pool.library(libc_name).declare(
                         "long labs(long j)")):
            with pytest.raises(libcall.LibcallError) as failed:
                call()
            assert str(failed.value) == "every session of the pool has ended"


@threaded
@pytest.mark.parametrize("way", ["session option", "time_limit",
                                 "with_timeout"])
def test_a_time_limit_ends_that_call_alone(program, libc_name, way):
    options = {"timeout": 0.5} if way == "session option" else {}
    with libcall.Pool(2, program, **options) as pool:
        sleep = pool.library(libc_name).declare(
            "unsigned int sleep(unsigned int seconds)")
        before = pids_of(pool, libc_name)
        started = time.monotonic()
        if way == "with_timeout":
            with pytest.raises(libcall.CallTimedOut) as timed_out:
                sleep.with_timeout(0.5)(5)
            outcomes = [timed_out.value]
        elif way == "time_limit":
            with pool.time_limit(0.5):
                outcomes = list(sleep.map([0, 5, 0, 0],
                                          return_exceptions=True))
        else:
            outcomes = list(sleep.map([0, 5, 0, 0], return_exceptions=True))
        assert time.monotonic() - started < 4
        timed_out = outcomes.pop(0 if way == "with_timeout" else 1)
        assert outcomes == ([] if way == "with_timeout" else [0, 0, 0])
        assert isinstance(timed_out, libcall.CallTimedOut)
        assert (timed_out.limit, timed_out.restarted) == (0.5, True)
        assert timed_out.error == "the call ran past its time limit of 0.5 s"
        assert len(set(before) & set(pids_of(pool, libc_name))) == 1
        assert sleep(0) == 0


def test_faults_of_items_and_of_the_iterable(pool, libm_name,
                                            fixture_library):
    cos = pool.library(libm_name).declare("double cos(double x)")
    values = [i / 1000 for i in range(3000)]
    expected = [cos(v) for v in values]
    bad = 'args 1: cannot convert "x" to double: the text is no exact double'
    # A fault deep in a long map (its calls sent ahead, in chunks): every
    # outcome before it, then the fault.
    yielded = []
    with pytest.raises(libcall.CallFailed) as failed:
        for outcome in cos.map(values[:2500] + ["x"] + values[2500:]):
            yielded.append(outcome)
    assert failed.value.message == bad and yielded == expected[:2500]
    outcomes = list(cos.map([0.0, "x", 1.0], return_exceptions=True))
    assert [type(o) for o in outcomes] == [float, libcall.CallFailed, float]
    assert outcomes[1].message == bad
    # A tuple is an item's arguments, converted in the host.
    wrong = list(cos.map([(0.0, 1.0), 0.0], return_exceptions=True))
    assert type(wrong[0]) is TypeError and wrong[1] == 1.0
    assert str(wrong[0]) == ("cos() takes 1 arguments (its outputs may be "
                             "left out), not 2")
    add = pool.library(fixture_library).declare(
        "int add_and_store(int a, int b, _Out_ int *sum)")
    wrong = list(add.map([(1, 2), 5, (2, 2)], return_exceptions=True))
    assert [wrong[0], str(wrong[1]), wrong[2]] == [
        (2, 3), "'int' object is not iterable", (4, 4)]

    def two_then_fault():
        yield 0.0
        yield 0.0
        raise ValueError("the source failed")

    for return_exceptions in (False, True):
        yielded = []
        with pytest.raises(ValueError, match="^the source failed$"):
            for outcome in cos.map(two_then_fault(),
                                   return_exceptions=return_exceptions):
                yielded.append(outcome)
        assert yielded == [1.0, 1.0]


def test_what_lives_in_one_session_is_refused(pool, fixture_library,
                                              libc_name):
    scale = pool.library(fixture_library).declare(
        "void scale(double *values, int count, double k)")
    qsort = pool.library(libc_name).declare(
        "void qsort(int *base, size_t n, size_t size, "
        "int (*cmp)(const int *a, const int *b))")
    one = pool.sessions[0]
    memory = one.alloc("double", 2, [1.0, 2.0])
    callback = one.callback("int cmp(const int *a, const int *b)",
                            lambda a, b: a - b)
    why = ("which a pool cannot pass: memory, lasting callbacks and "
           "addresses belong to one session's process, and a pool's calls "
           "run in any of its sessions")
    for function, args, refused in [
            (scale, (memory, 2, 2.0), "scale(): argument 1 is a Memory"),
            (scale, ([memory], 1, 2.0), "scale(): argument 1 is a Memory"),
            (qsort, ([1], 1, 4, callback),
             "qsort(): argument 4 is a Callback")]:
        with pytest.raises(TypeError) as failed:
            function(*args)
        assert str(failed.value) == f"{refused}, {why}"
    # In a map, at the item's place.
    yielded = []
    with pytest.raises(TypeError, match="argument 1 is a Memory"):
        for outcome in scale.map([([1.0], 1, 2.0), ([2.0], 1, 2.0),
                                  (memory, 2, 2.0), ([3.0], 1, 2.0)]):
            yielded.append(outcome)
    assert yielded == [(None, [2.0]), (None, [4.0])]
    assert memory.read() == [1.0, 2.0]
    for make, message in [
            (pool.alloc, "a pool gives no memory: memory, lasting callbacks "
             "and addresses belong to one session's process, and a pool's "
             "calls run in any of its sessions; use one of its sessions"),
            (pool.at, "a pool gives no memory: memory, lasting callbacks and "
             "addresses belong to one session's process, and a pool's calls "
             "run in any of its sessions; use one of its sessions"),
            (pool.callback, "a pool makes no lasting callback: memory, "
             "lasting callbacks and addresses belong to one session's "
             "process, and a pool's calls run in any of its sessions; pass "
             "a Python callable to the call instead"),
            (pool.struct, "a pool makes no structure class: each session "
             "has classes of its own; declare the type with cdef() and pass "
             "its values as dicts of fields")]:
        with pytest.raises(libcall.LibcallError) as failed:
            make("int")
        assert str(failed.value) == message


def test_texts_and_headers_are_declared_in_each_session(pool, libc_name):
    declared = pool.library(libc_name).cdef(
        "long labs(long j); int abs(int j);")
    assert sorted(declared.functions) == ["abs", "labs"]
    assert list(declared.labs.map(range(-2, 3))) == [2, 1, 0, 1, 2]
    types = pool.cdef("enum colour { RED, GREEN = 5 }; "
                      "struct point { int x; int y; };")
    assert (types.RED, types.GREEN) == (0, 5)
    with pytest.raises(AttributeError) as failed:
        types.point
    assert str(failed.value) == ("point is a type, whose classes are each "
                                 "session's: pass its values as dicts of "
                                 "fields")
    # Every session knows the type.
    for session in pool.sessions:
        assert session.layout("struct point")["size"] == 8
    open_file = pool.library(libc_name).declare(
        "int open(const char *path, int flags)", errno=True)
    assert [open_file("/nonexistent", 0) for _ in range(4)] == [-1] * 4
    assert libcall.get_errno() == errno.ENOENT


def test_an_abandoned_map_stops_its_threads(pool, libc_name):
    labs = pool.library(libc_name).declare("long labs(long j)")
    threads = threading.active_count()
    outcomes = labs.map(itertools.count(-5))
    assert list(itertools.islice(outcomes, 8)) == [5, 4, 3, 2, 1, 0, 1, 2]
    assert threading.active_count() == threads + 2
    outcomes.close()
    assert threading.active_count() == threads
    assert list(labs.map([-1, -2])) == [1, 2]


@threaded
def test_closing(program, libc_name, hostile_library):
    with libcall.Pool(2, program) as pool:
        pids = pids_of(pool, libc_name)
        labs = pool.library(libc_name).declare("long labs(long j)")
    assert repr(pool) == "<libcall.Pool of 2 sessions (closed)>"
    for pid in pids:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
    assert pool.close() == [0, 0]
    for call in (lambda: labs(-1), lambda: list(labs.map([-1])),
                 lambda: pool.library(libc_name).declare("int abs(int j)")):
        with pytest.raises(libcall.LibcallError) as failed:
            call()
        assert str(failed.value) == "the pool is closed"
    # Closed while a map's calls run: those calls end with their processes.
    pool = libcall.Pool(2, program)
    sleep = pool.library(hostile_library).declare("void hostile_sleep(void)")
    raised = []

    def run():
        try:
            list(sleep.map([()] * 4))
        except libcall.LibcallError as fault:
            raised.append(fault)

    mapping = threading.Thread(target=run)
    mapping.start()
    time.sleep(0.3)
    assert pool.close(timeout=0.2) == [-signal.SIGKILL] * 2
    mapping.join(timeout=5)
    assert not mapping.is_alive()
    assert isinstance(raised[0], libcall.SessionEnded)
    assert not raised[0].restarted


def test_a_pool_holds_one_session_or_more(program):
    for bad in (0, -1, 1.5, True, "2"):
        with pytest.raises(ValueError) as failed:
            libcall.Pool(bad, program)
        assert str(failed.value) == \
            f"a pool holds 1 session or more, not {bad!r}"
    with pytest.raises(TypeError):
        libcall.Pool(1, program, no_such_option=1)
