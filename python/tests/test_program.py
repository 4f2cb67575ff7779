"""Where a session finds the program, and what it says when it does not."""

import stat

import pytest

import libcall
from libcall import program as finding


def executable(path):
    path.write_text("#!/bin/sh\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


def test_the_order_it_looks_in(tmp_path, monkeypatch):
    given = executable(tmp_path / "given")
    environment = executable(tmp_path / "from_environment")
    installed = executable(tmp_path / "installed")
    on_path = tmp_path / "bin"
    on_path.mkdir()
    found_on_path = executable(on_path / "libcall")
    monkeypatch.setenv("PATH", str(on_path))
    monkeypatch.setattr(finding, "_installed_program", lambda: installed)
    monkeypatch.setenv("LIBCALL", environment)
    assert libcall.find_program(given) == [given]
    assert libcall.find_program(["qemu", given]) == ["qemu", given]
    assert libcall.find_program() == [environment]
    monkeypatch.delenv("LIBCALL")
    assert libcall.find_program() == [installed]
    monkeypatch.setattr(finding, "_installed_program", lambda: None)
    assert libcall.find_program() == [found_on_path]


def test_not_found_says_where_it_looked(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setenv("LIBCALL", str(tmp_path / "missing"))
    monkeypatch.setattr(finding, "_installed_program",
                        lambda: str(tmp_path / "gone"))
    with pytest.raises(libcall.ProgramNotFound) as failed:
        libcall.Session()
    assert str(failed.value) == (
        f"libcall was not found; looked at LIBCALL={str(tmp_path / 'missing')!r}"
        f" (not an executable file), then {str(tmp_path / 'gone')!r}, where it "
        "was installed with this package (not there now), then PATH (no "
        "libcall on it). Pass Session(program=PATH), or set LIBCALL.")
    assert isinstance(failed.value, FileNotFoundError)
    with pytest.raises(libcall.ProgramNotFound, match="is not an executable"):
        libcall.Session(str(tmp_path / "missing"))
