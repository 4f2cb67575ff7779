"""Python callables that native code calls: for one call, or kept by the
library and called later, between calls, on its own threads."""

import sys
import threading
import time

import pytest

import libcall
from conftest import threaded


def compare(a, b):
    return (a > b) - (a < b)


def test_a_callable_for_one_call(session, libc):
    qsort = libc.declare("void qsort(void *base, size_t n, size_t size, "
                         "int (*cmp)(const int *a, const int *b))")
    numbers = session.alloc("int", 6, [5, -1, 3, 3, 0, 2])
    assert qsort(numbers, 6, 4, compare) is None
    assert numbers.read() == [-1, 0, 2, 3, 3, 5]


def test_callables_that_call_the_session(session, fixture):
    apply = fixture.declare("int apply(int (*f)(int), int x)")
    # Each level asks the next before it answers.
    assert apply(lambda x: apply(lambda y: y * 10, x + 1) + 1, 5) == 61


def test_what_a_callable_raises_fails_the_call(session, fixture):
    apply = fixture.declare("int apply(int (*f)(int), int x)")
    with pytest.raises(ZeroDivisionError):
        apply(lambda x: 1 // 0, 5)
    assert apply(lambda x: x + 1, 5) == 6  # The session goes on.
    # None is the null function pointer.
    assert fixture.declare("int pf_apply(int (*f)(int), int x)")(None, 5) == -1


@threaded
def test_callables_called_on_other_threads(session, fixture):
    sum_from_threads = fixture.declare(
        "int sum_from_threads(int (*f)(int), int threads)")
    seen = []
    assert sum_from_threads(lambda i: seen.append(i) or i * 10, 8) == 280
    assert sorted(seen) == list(range(8))


@threaded
def test_a_lasting_callback_called_between_calls(session, fixture):
    start = fixture.declare("int start_timer(int (*f)(int), int ms)")
    result = fixture.declare("int timer_result(void)")
    called = threading.Event()

    def twice(ms):
        called.set()
        return ms * 2

    callback = session.callback("int twice(int ms)", twice)
    assert isinstance(callback.address, int) and callback.address != 0
    assert start(callback, 30) == 0
    # Nothing asked of the session: a thread of its own answers.
    assert called.wait(5)
    assert result() == 60
    # Called while a call waits for its answer.
    assert start(callback, 1) == 0
    assert result() == 2
    callback.free()
    with pytest.raises(libcall.CallFailed, match="no callback is declared"):
        start(callback, 1)


@threaded
def test_requests_from_a_lasting_callback_run_on_its_thread(session, fixture):
    # The library's thread holds its lock while it calls back, and what the
    # callable asks for takes that lock.
    start = fixture.declare("int start_locked_timer(int (*f)(int), int ms)")
    locked_count = fixture.declare("int locked_count(void)")
    result = fixture.declare("int timer_result(void)")
    callback = session.callback("int f(int ms)", lambda ms: locked_count())
    assert start(callback, 10) == 0
    time.sleep(0.1)
    assert result() == 1


@threaded
def test_what_a_callable_raises_between_calls(session, fixture, monkeypatch):
    start = fixture.declare("int start_timer(int (*f)(int), int ms)")
    result = fixture.declare("int timer_result(void)")
    told = []
    monkeypatch.setattr(sys, "unraisablehook", told.append)
    callback = session.callback("int f(int ms)", lambda ms: 1 // 0)
    assert start(callback, 1) == 0
    time.sleep(0.2)
    assert result() == 0  # The native code got a zero result.
    assert [type(t.exc_value) for t in told] == [ZeroDivisionError]


def test_signatures_that_do_not_read(session):
    with pytest.raises(libcall.CallFailed, match="one prototype"):
        session.callback("int f(int); int g(int);", print)
    with pytest.raises(libcall.CallFailed, match="cannot take"):
        session.callback("int f(int, ...)", print)


@threaded
def test_an_exception_between_calls_is_told_and_the_call_goes_on(
        session, fixture, capfd, monkeypatch):
    # Python's own hook (which takes only its own kind of argument): the
    # exception's traceback on standard error.
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)
    start = fixture.declare("int start_timer(int (*f)(int), int ms)")
    result = fixture.declare("int timer_result(void)")
    callback = session.callback("int f(int ms)", lambda ms: 1 // 0)
    assert start(callback, 1) == 0
    time.sleep(0.2)
    assert result() == 0
    told = capfd.readouterr().err
    assert "Exception in a libcall callback called between calls" in told
    assert "ZeroDivisionError" in told


def test_callback_names_are_made_one_at_a_time(session):
    sys.setswitchinterval(1e-6)
    made, failures = [], []

    def make():
        try:
            for _ in range(20):
                made.append(session.callback("int f(int x)", lambda x: x))
        except Exception as failure:  # Each is checked below.
            failures.append(failure)

    try:
        threads = [threading.Thread(target=make) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(0.005)
    assert failures == []
    assert len({callback.name for callback in made}) == 80


def test_a_callback_ended_with_its_process(program, fixture_library,
                                           misbehaving_library):
    with libcall.Session(program, restart=True) as s:
        apply = s.library(fixture_library).declare(
            "int apply(int (*f)(int), int x)")
        crash = s.library(misbehaving_library).declare(
            "void print_then_crash(void)")

        def crashes_and_carries_on(x):
            try:
                crash()
            except libcall.SessionEnded:
                return x  # To a process that is gone.

        with pytest.raises(libcall.SessionEnded) as ended:
            apply(crashes_and_carries_on, 7)
        assert ended.value.restarted
        assert apply(lambda x: x + 1, 1) == 2
        lasting = s.callback("int f(int x)", lambda x: x)
        with pytest.raises(libcall.SessionEnded):
            crash()
        with pytest.raises(libcall.LibcallError, match="do not survive"):
            apply(lasting, 1)


def test_a_lasting_callback_during_a_map(session, fixture):
    apply = fixture.declare("int apply(int (*f)(int), int x)")
    count = fixture.declare("int count_call(void)")
    tenfold = session.callback("int f(int x)", lambda x: x * 10)
    assert list(apply.map([(tenfold, 1), (tenfold, 2), (tenfold, 3)])) == [
        10, 20, 30]
    assert count() == 1  # The answer after it is its own.
