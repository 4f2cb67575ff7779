"""A session's life: what ending tells, starting again, answers that stay
with their requests, and use from several threads."""

import threading

import pytest

import libcall
from conftest import threaded


def test_a_crash_tells_what_it_was_serving(program, fixture_library,
                                           misbehaving_library):
    with libcall.Session(program) as s:
        crash = s.library(misbehaving_library).declare(
            "void print_then_crash(void)")
        count = s.library(fixture_library).declare("int count_call(void)")
        assert count() == 1
        with pytest.raises(libcall.SessionEnded) as ended:
            crash()
        assert ended.value.status is None
        assert ended.value.signal == "SIGSEGV"
        assert ended.value.request["call"] == crash.handle
        assert not ended.value.restarted
        with pytest.raises(libcall.SessionEnded):
            count()


def test_an_exit_tells_its_error_document(program, misbehaving_library):
    with libcall.Session(program) as s:
        exit_with = s.library(misbehaving_library).declare(
            "int exit_with(int status)")
        with pytest.raises(libcall.SessionEnded) as ended:
            exit_with(3)
        assert (ended.value.status, ended.value.signal) == (1, None)
        assert ended.value.error == ("the called code ended the process with "
                                     "status 3 before the response was "
                                     "written")


def test_a_crash_in_a_map_keeps_the_answers_before_it(program, fixture_library,
                                                     misbehaving_library):
    with libcall.Session(program, restart=True) as s:
        count = s.library(fixture_library).declare("int count_call(void)")
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        with pytest.raises(libcall.SessionEnded) as ended:
            list(crash_after.map([3] * 5))
        # The third call crashed: the two before it were answered.
        assert ended.value.answers == [0, 0]
        assert ended.value.request["args"] == [3]
        assert ended.value.restarted
        # Started again, with the declarations made again: the functions go
        # on, in a process that starts afresh.
        assert count() == 1
        assert list(crash_after.map([3, 3])) == [0, 0]


def test_memory_and_callbacks_do_not_survive_a_restart(program,
                                                       misbehaving_library):
    with libcall.Session(program, restart=True) as s:
        crash = s.library(misbehaving_library).declare(
            "void print_then_crash(void)")
        memory = s.alloc("int", 1, [5])
        callback = s.callback("int f(int x)", lambda x: x)
        with pytest.raises(libcall.SessionEnded, match="did not survive"):
            crash()
        for gone in (memory.read, callback.__index__):
            with pytest.raises(libcall.LibcallError, match="do not survive"):
                gone()


def test_answers_stay_with_their_requests(session, fixture, libm_name):
    # A map whose calls call back is made one call at a time, and the call
    # after it gets its own answer.
    apply = fixture.declare("int apply(int (*f)(int), int x)")
    count = fixture.declare("int count_call(void)")
    cos = session.library(libm_name).declare("double cos(double x)")
    assert list(apply.map([(lambda x: x + 1, 1), (lambda x: x * 5, 2)])) == [
        2, 10]
    assert count() == 1
    # Batches of several hundred calls, each answer its own.
    assert list(cos.map([0.0] * 1500)) == [1.0] * 1500
    assert count() == 2


def test_a_map_makes_no_thread_of_its_own(session, libm_name):
    cos = session.library(libm_name).declare("double cos(double x)")
    before = threading.active_count()
    outcomes = cos.map([0.0] * 3000)
    assert next(outcomes) == 1.0
    assert threading.active_count() == before
    assert len(list(outcomes)) == 2999


@threaded
def test_one_session_from_several_threads(session, fixture):
    add = fixture.declare("int add_and_store(int a, int b, _Out_ int *sum)")
    apply = fixture.declare("int apply(int (*f)(int), int x)")
    failures = []

    def work(n):
        for i in range(200):
            if add(n, i) != (n * i, n + i):
                failures.append((n, i))
            if apply(lambda x: x * 2, i) != 2 * i:
                failures.append(("apply", n, i))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_closing_is_safe_in_every_state(program, misbehaving_library):
    s = libcall.Session(program)
    assert s.close() == 0
    assert s.close() == 0
    with pytest.raises(libcall.LibcallError, match="closed"):
        s.layout("int")
    s = libcall.Session(program)
    with pytest.raises(libcall.SessionEnded):
        s.library(misbehaving_library).declare("void print_then_crash(void)")()
    assert s.close() < 0  # The signal's number, negative.
