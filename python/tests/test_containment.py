"""Containment through the package: time limits (a session's, a function's,
a block's), kill() from another thread, resource limits and the sandbox,
each against the hostile fixture's functions; and a host that dies takes
its session with it."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import libcall
from conftest import EMULATOR, HERE, threaded


def declared(session, library):
    lib = session.library(library)
    return {
        "spin": lib.declare("void hostile_spin(void)"),
        "sleep": lib.declare("void hostile_sleep(void)"),
        "threads": lib.declare("int hostile_threads(int count)"),
        "allocate": lib.declare("int hostile_allocate(long long bytes)"),
        "write": lib.declare("int hostile_write(const char *path)"),
        "read": lib.declare("int hostile_read(const char *path)"),
        "connect": lib.declare("int hostile_connect(int port)"),
        "exec": lib.declare("int hostile_exec(void)"),
        "fork": lib.declare("int hostile_fork(int count)"),
        "signal_parent": lib.declare("int hostile_signal_parent(void)"),
    }


@threaded
def test_a_call_past_the_sessions_time_limit_restarts(program, hostile_library):
    with libcall.Session(program, timeout=0.5, restart=True) as s:
        f = declared(s, hostile_library)
        started = time.monotonic()
        with pytest.raises(libcall.CallTimedOut) as timed_out:
            f["spin"]()
        assert time.monotonic() - started < 2
        ended = timed_out.value
        assert isinstance(ended, libcall.SessionEnded)
        assert ended.restarted and ended.status == 3 and ended.limit == 0.5
        assert ended.error == "the call ran past its time limit of 0.5 s"
        assert ended.request["call"] == f["spin"].handle
        # The next call runs in the new process, declared again.
        assert f["threads"](4) == 4


@threaded
@pytest.mark.parametrize("way", ["with_timeout", "time_limit"])
def test_a_time_limit_of_one_call(program, hostile_library, way):
    with libcall.Session(program) as s:
        f = declared(s, hostile_library)
        if way == "with_timeout":
            sleep = f["sleep"].with_timeout(0.25)
            assert f["threads"].with_timeout(5)(3) == 3
        else:
            def sleep():
                with s.time_limit(0.25):
                    f["sleep"]()
            with s.time_limit(5):
                assert f["threads"](3) == 3
        with pytest.raises(libcall.CallTimedOut) as timed_out:
            sleep()
        assert not timed_out.value.restarted and timed_out.value.limit == 0.25
        # Without restart the session has ended.
        with pytest.raises(libcall.SessionEnded):
            f["threads"](1)


def test_a_time_limit_is_a_positive_number(program, hostile_library):
    for bad in (0, -1, "2", True):
        with pytest.raises(ValueError):
            libcall.Session(program, timeout=bad)
    with libcall.Session(program) as s:
        with pytest.raises(ValueError):
            declared(s, hostile_library)["spin"].with_timeout(0)


@threaded
@pytest.mark.parametrize("stopped", [False, True])
def test_kill_from_another_thread_ends_a_hung_call(program, hostile_library,
                                                  stopped):
    with libcall.Session(program, restart=True) as s:
        f = declared(s, hostile_library)
        raised = []

        def call():
            try:
                f["spin"]()
            except libcall.SessionEnded as ended:
                raised.append((ended, time.monotonic()))

        caller = threading.Thread(target=call)
        caller.start()
        time.sleep(0.3)
        if stopped:
            os.kill(s._conversation.channel.process.pid, signal.SIGSTOP)
        killed = time.monotonic()
        s.kill()
        caller.join(timeout=2)
        assert not caller.is_alive()
        ended, when = raised[0]
        assert when - killed < 1
        assert ended.signal == "SIGKILL" and ended.restarted
        assert f["threads"](2) == 2


def test_resource_limits(program, hostile_library):
    # The emulator keeps the memory limit to itself; AddressSanitizer
    # reserves more address space than it leaves.
    if not EMULATOR and not os.environ.get("LIBCALL_SANITIZED"):
        with libcall.Session(program,
                             limits=libcall.Limits(memory=1 << 30)) as s:
            # Met as a failed allocation, which the native code handles.
            assert declared(s, hostile_library)["allocate"](8 << 30) == -12
    with libcall.Session(program, limits={"cpu": 1}) as s:
        with pytest.raises(libcall.SessionEnded) as ended:
            declared(s, hostile_library)["spin"]()
        assert not isinstance(ended.value, libcall.CallTimedOut)
        assert ended.value.status == 3
        assert ended.value.error == "the CPU time limit of 1 s was reached"
    with pytest.raises(TypeError):
        libcall.Session(program, limits={"stack": 1})


def sandboxed(program, sandbox):
    """A session under `sandbox`, or a skip naming what this system lacks
    to enforce it."""
    try:
        s = libcall.Session(program, sandbox=sandbox)
        s.layout("int")  # The first request tells a refused sandbox.
        return s
    except libcall.SessionEnded as ended:
        if ended.error and ended.error.startswith("the sandbox cannot"):
            pytest.skip(ended.error)
        raise


def test_the_sandbox_refuses_what_it_does_not_allow(program, hostile_library,
                                                    tmp_path):
    import socket
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    inside, outside = tmp_path / "inside", tmp_path / "outside"
    inside.mkdir()
    outside.mkdir()
    (outside / "data").write_text("data\n")
    policy = libcall.Sandbox(write=[str(inside)],
                             read=[os.path.dirname(hostile_library),
                                   str(inside)])
    with sandboxed(program, policy) as s:
        f = declared(s, hostile_library)
        assert f["write"](str(inside / "made")) == 0
        assert f["write"](str(outside / "made")) == -13
        assert f["read"](str(inside / "made")) == 0
        assert f["read"](str(outside / "data")) == -13
        assert f["connect"](port) == -13
        assert f["exec"]() == -13
        assert f["fork"](50) == -1
        assert f["signal_parent"]() == -1
        if not EMULATOR:
            assert f["threads"](8) == 8
        # A library outside what the code may read is refused by name.
        with pytest.raises(libcall.CallFailed) as refused:
            s.library(str(HERE / "conftest.py")).declare("int f(void)")
        assert "it is outside what the sandbox lets the code read" in str(
            refused.value)
    assert (inside / "made").exists() and not (outside / "made").exists()
    with sandboxed(program, libcall.Sandbox(network=True, exec=True,
                                            fork=True)) as s:
        f = declared(s, hostile_library)
        assert f["connect"](port) == 0
        assert f["fork"](5) == 5
    listener.close()


HOST = """
import sys, time
sys.path.insert(0, sys.argv[1])
import libcall
s = libcall.Session(sys.argv[2:-1])
spin = s.library(sys.argv[-1]).declare("void hostile_spin(void)")
print(s._conversation.channel.process.pid, flush=True)
spin()
"""


@pytest.mark.skipif(bool(EMULATOR), reason="the emulator does not pass the "
                    "kernel's signal of a parent's end on")
@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM])
def test_a_host_that_dies_takes_its_session_with_it(program, hostile_library,
                                                    how):
    host = subprocess.Popen(
        [sys.executable, "-c", HOST, str(HERE.parent), *program,
         hostile_library], stdout=subprocess.PIPE)
    pid = int(host.stdout.readline())
    time.sleep(0.3)
    host.send_signal(how)
    host.wait()
    host.stdout.close()
    died = time.monotonic()

    def running():
        try:
            with open(f"/proc/{pid}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False
    while running() and time.monotonic() - died < 3:
        time.sleep(0.01)
    gone = time.monotonic() - died
    if running():
        os.kill(pid, signal.SIGKILL)
    assert gone < 1


@threaded
def test_a_session_outlives_the_thread_that_started_it(program,
                                                       hostile_library):
    made = {}

    def start():
        made["session"] = libcall.Session(program)
        made["threads"] = declared(made["session"], hostile_library)["threads"]

    starter = threading.Thread(target=start)
    starter.start()
    starter.join()
    time.sleep(0.2)
    with made["session"]:
        assert made["threads"](3) == 3
