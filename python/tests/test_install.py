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


def test_cmake_installs_it_beside_the_program(tmp_path, program):
    import shutil
    build = Path(program[-1]).resolve().parent
    if shutil.which("cmake") is None or \
            not (build / "cmake_install.cmake").exists():
        pytest.skip("no CMake build folder to install from")
    done = subprocess.run(["cmake", "--install", str(build), "--prefix",
                           str(tmp_path)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    notes = list(tmp_path.glob("lib/python3*/*-packages/libcall/_installed.py"))
    assert len(notes) == 1, list(tmp_path.rglob("*"))
    package_folder = notes[0].parent.parent
    check = ("import libcall; print(libcall.find_program()[0])")
    ran = subprocess.run(
        [sys.executable, "-c", check], capture_output=True, text=True,
        timeout=60, cwd=tmp_path,
        env={"PYTHONPATH": str(package_folder), "PATH": str(tmp_path)})
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == str(tmp_path / "bin" / "libcall")
