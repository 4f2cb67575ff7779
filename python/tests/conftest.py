"""What the package's tests run against: the program and the test
libraries that the build made, named by the environment the test command
sets (LIBCALL, LIBCALL_FIXTURE, LIBCALL_MISBEHAVING, LIBCALL_HOSTILE, LIBCALL_WHICH_A,
LIBCALL_WHICH_B, LIBCALL_LIBC, LIBCALL_LIBM), or found in the clone's build/
folder."""

import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
CLONE = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))

import libcall  # noqa: E402  (the package beside these tests)


def _built(variable, name):
    value = os.environ.get(variable)
    if value:
        return os.path.abspath(value)
    for candidate in (CLONE / "build" / name,):
        if candidate.exists():
            return str(candidate)
    pytest.skip(f"no {name}: build the project, or set {variable}")


EMULATOR = [part for part in os.environ.get("LIBCALL_EMULATOR", "").split(";")
            if part]

# Threads of the called code do not run under the emulator.
threaded = pytest.mark.skipif(bool(EMULATOR),
                              reason="the emulator runs no threads of a "
                                     "program")


@pytest.fixture(scope="session")
def program():
    """The command that starts the program: an emulator first, if any."""
    return [*EMULATOR, _built("LIBCALL", "libcall")]


@pytest.fixture(scope="session")
def fixture_library():
    return _built("LIBCALL_FIXTURE", "libfixture.so")


@pytest.fixture(scope="session")
def misbehaving_library():
    return _built("LIBCALL_MISBEHAVING", "libmisbehaving.so")


@pytest.fixture(scope="session")
def hostile_library():
    """Functions that each try what a contained session must not let them
    do."""
    return _built("LIBCALL_HOSTILE", "libhostile.so")


@pytest.fixture(scope="session")
def which_libraries():
    """Two libraries that export `which`, answering 1 and 2."""
    return (_built("LIBCALL_WHICH_A", "libwhich_a.so"),
            _built("LIBCALL_WHICH_B", "libwhich_b.so"))


@pytest.fixture(scope="session")
def libc_name():
    return os.environ.get("LIBCALL_LIBC", "libc.so.6")


@pytest.fixture(scope="session")
def libm_name():
    return os.environ.get("LIBCALL_LIBM", "libm.so.6")


@pytest.fixture
def session(program):
    with libcall.Session(program) as s:
        yield s


@pytest.fixture
def fixture(session, fixture_library):
    return session.library(fixture_library)


@pytest.fixture
def libc(session, libc_name):
    return session.library(libc_name)
