"""The package installs into a virtual environment without network, and
finds the program installed beside it."""

import os
import subprocess
import sys
import venv
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parent.parent


def test_pip_installs_it_offline(tmp_path, program):
    try:
        venv.EnvBuilder(with_pip=True).create(tmp_path / "env")
    except Exception as failed:  # No ensurepip (Debian's python3-venv).
        pytest.skip(f"no virtual environment with pip here: {failed}")
    python = tmp_path / "env" / "bin" / "python"
    done = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-index",
         "--quiet", str(PACKAGE)],
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, PIP_NO_INDEX="1"))
    assert done.returncode == 0, done.stderr
    check = ("import libcall, sys; "
             "s = libcall.Session(sys.argv[1:]); "
             "print(s.layout('short')); s.close()")
    ran = subprocess.run([str(python), "-c", check, *program],
                         capture_output=True, text=True, timeout=60,
                         cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "{'size': 2, 'align': 2}"


def test_the_installed_note_names_the_program(tmp_path, monkeypatch):
    from libcall import program as finding
    (tmp_path / "bin").mkdir()
    installed = tmp_path / "bin" / "libcall"
    installed.write_text("#!/bin/sh\n")
    installed.chmod(0o755)
    note = tmp_path / "_installed.py"
    note.write_text(f"PROGRAM = {str(installed)!r}\n")
    monkeypatch.delenv("LIBCALL", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path / "nothing"))
    monkeypatch.setitem(sys.modules, "libcall._installed",
                        type(sys)("libcall._installed"))
    sys.modules["libcall._installed"].PROGRAM = str(installed)
    assert finding.find_program() == [str(installed)]
