"""A session's life: what ending tells, starting again, answers that stay
with their requests, and use from several threads."""

import os
import threading
import time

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


def test_an_exit_in_a_map_names_its_call(program, misbehaving_library):
    with libcall.Session(program) as s:
        exit_with = s.library(misbehaving_library).declare(
            "int exit_with(int status)")
        with pytest.raises(libcall.SessionEnded) as ended:
            list(exit_with.map([3, 5]))
        assert ended.value.request["args"] == [3]
        assert "with status 3" in ended.value.error
        assert ended.value.answers == []


def test_a_crash_in_a_later_batch_keeps_that_batch(program,
                                                   misbehaving_library):
    from libcall.batches import BATCH
    with libcall.Session(program) as s:
        crash_after = s.library(misbehaving_library).declare(
            "int crash_after(int calls)")
        with pytest.raises(libcall.SessionEnded) as ended:
            for _ in crash_after.map([BATCH + 3] * (BATCH + 10)):
                pass
        assert ended.value.answers == [0, 0]


def test_starting_again_where_it_began(program, fixture_library,
                                       misbehaving_library, tmp_path,
                                       monkeypatch):
    import shutil
    copy = tmp_path / "libcopy.so"
    shutil.copy(fixture_library, copy)
    monkeypatch.chdir(tmp_path)
    with libcall.Session(program, restart=True) as s:
        count = s.library("./libcopy.so").declare("int count_call(void)")
        gone = tmp_path / "libgone.so"
        shutil.copy(fixture_library, gone)
        lost = s.library(str(gone)).declare("int count_call(void)")
        crash = s.library(misbehaving_library).declare(
            "void print_then_crash(void)")
        assert count() == 1
        os.chdir("/")  # The relative path still names the library.
        gone.unlink()  # This one cannot be declared again.
        with pytest.raises(libcall.SessionEnded) as ended:
            crash()
        assert ended.value.restarted
        assert "not declared again: int count_call(void)" in ended.value.error
        assert count() == 1
        with pytest.raises(libcall.LibcallError,
                           match="could not be declared again"):
            lost()


def test_an_interrupted_write_ends_the_process(program, fixture_library):
    with libcall.Session(program, restart=True) as s:
        length = s.library(fixture_library).declare(
            "unsigned long long text_length(const char *s)")
        channel = s._conversation.channel
        writes = []
        real_write_some = channel._write_some

        def interrupted(view):
            writes.append(len(view))
            if len(writes) == 2:
                raise KeyboardInterrupt
            return real_write_some(view[:65536])

        channel._write_some = interrupted  # On either channel.
        with pytest.raises(KeyboardInterrupt):
            length("x" * (8 << 20))
        with pytest.raises(libcall.SessionEnded, match="half written"):
            length("x")
        assert length("xyz") == 3  # Started again.
        assert s._conversation._answers == {}


def test_closing_ends_a_call_left_running(program, libc_name):
    import signal
    s = libcall.Session(program)
    sleep = s.library(libc_name).declare("unsigned int sleep(unsigned int s)")

    def interrupt(*_):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        with pytest.raises(KeyboardInterrupt):
            sleep(30)
    finally:
        signal.signal(signal.SIGALRM, previous)
    started = time.monotonic()
    assert s.close(timeout=0.5) < 0
    assert time.monotonic() - started < 5


@threaded
@pytest.mark.parametrize("stopped", [False, True])
def test_closing_from_another_thread_ends_a_running_call(program, libc_name,
                                                         stopped):
    """close(timeout) from another thread ends the process within its time,
    even stopped, and the call waiting on it raises SessionEnded at once."""
    import signal
    import threading
    s = libcall.Session(program)
    sleep = s.library(libc_name).declare("unsigned int sleep(unsigned int s)")
    raised = []

    def call():
        try:
            sleep(8)
        except libcall.SessionEnded as ended:
            raised.append((ended, time.monotonic()))

    caller = threading.Thread(target=call)
    caller.start()
    time.sleep(0.3)
    if stopped:
        os.kill(s._conversation.channel.process.pid, signal.SIGSTOP)
    started = time.monotonic()
    assert s.close(timeout=1) == -signal.SIGKILL
    closed = time.monotonic()
    assert closed - started < 1.5
    caller.join(timeout=2)
    assert not caller.is_alive()
    assert raised and raised[0][1] - started < 1.5
    assert raised[0][0].signal == "SIGKILL"
    assert s.close() == -signal.SIGKILL  # Again, the same.


def test_the_process_is_out_of_the_terminals_reach(session):
    pid = session._conversation.channel.process.pid
    assert os.getsid(pid) == pid != os.getsid(0)


def test_standard_error_to_a_binary_file(program, misbehaving_library,
                                         tmp_path):
    with open(tmp_path / "errors", "wb") as errors:
        with libcall.Session(program, stderr=errors) as s:
            partial = s.library(misbehaving_library).declare(
                "int print_partial(void)")
            for _ in range(3):
                assert partial() == 7
    assert (tmp_path / "errors").read_bytes()


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"),
                    reason="no /proc to count descriptors in")
def test_failing_to_start_keeps_no_descriptor(tmp_path):
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        with pytest.raises(libcall.ProgramNotFound):
            libcall.Session([str(tmp_path / "missing")])
    assert len(os.listdir("/proc/self/fd")) <= before


def test_one_byte_alone(session):
    assert session.alloc("unsigned char", None, b"\x05").read() == 5
