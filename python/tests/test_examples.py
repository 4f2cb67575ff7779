"""The examples run as scripts and check their own values; so do the same
jobs written with ctypes beside them, which they are measured against."""

import ctypes.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import EMULATOR

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
NEEDS = {"sqlite_function": "sqlite3", "zlib_stream": "z",
         "sha256": "crypto", "libc_tour": "c", "libm_values": "m"}


@pytest.mark.skipif(bool(EMULATOR),
                    reason="the examples start the program as installed, "
                           "which the emulator cannot")
@pytest.mark.parametrize("name", sorted(NEEDS))
@pytest.mark.parametrize("way", ["libcall", "ctypes"])
def test_example(name, way, program):
    if ctypes.util.find_library(NEEDS[name]) is None:
        pytest.skip(f"no lib{NEEDS[name]} here")
    script = EXAMPLES / f"{name}.py" if way == "libcall" else \
        EXAMPLES / "ctypes" / f"{name}.py"
    environment = dict(os.environ, LIBCALL=program[-1],
                       PYTHONPATH=str(EXAMPLES.parent))
    done = subprocess.run([sys.executable, str(script)], env=environment,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip(), "an example prints what it found"
