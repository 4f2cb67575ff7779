"""Whole headers and C texts declared at once: a Header's functions,
constants and structure classes, its faults, and a restart that declares
it again."""

import shutil

import pytest

import libcall

HEADER = """
#ifndef FIXTURE_H
#define FIXTURE_H
#define SCALE (1 << 4)
#define GREETING "hi"
enum mode { MODE_OFF, MODE_ON = SCALE + 1 };
struct tagged { int kind; union { int i; float f; }; };
__attribute__((__nothrow__)) int add_and_store(int a, int b, int *sum);
extern int bool_to_int(_Bool b) __asm__("" "bool_to_int");
int count_call(void);
int not_in_the_fixture(int);
extern int a_variable;
static inline int twice(int x) { return 2 * x; }
#endif
"""


def test_a_text_declares_everything_in_it(fixture):
    lib = fixture.cdef(HEADER.replace("#ifndef FIXTURE_H\n", "")
                       .replace("#define FIXTURE_H\n", "")
                       .replace("#endif\n", ""))
    assert lib.add_and_store(6, 7) == (42, 13)
    assert lib.bool_to_int(True) == 7
    assert (lib.MODE_ON, lib.MODE_OFF, lib.SCALE) == (17, 0, 16)
    assert "GREETING" not in lib.constants  # A text, no integer.
    assert lib.tagged(kind=1, i=5) == lib.types["struct tagged"](1, 5, None)
    assert lib.not_found == ["not_in_the_fixture"]
    passed = {(p["name"], p["kind"]) for p in lib.passed_over}
    assert passed == {("a_variable", "variable"), ("twice", "function")}
    assert all(p["why"] for p in lib.passed_over)
    with pytest.raises(AttributeError, match="declares no twice"):
        lib.twice


@pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")
def test_a_header_through_the_preprocessor(session, fixture_library,
                                           tmp_path):
    (tmp_path / "fixture.h").write_text(HEADER)
    lib = session.include("fixture.h", [fixture_library],
                          flags=["-I", str(tmp_path)],
                          defines={"UNUSED": 1})
    assert lib.count_call() == 1
    assert lib.MODE_ON == 17
    assert lib.SCALE == 16
    # The compiler's own macros are no constants of the header.
    assert not any(name.startswith("__GNUC") for name in lib.constants)
    with pytest.raises(libcall.CallFailed, match="preprocessor"):
        session.include("no_such_header.h", [fixture_library])


def test_a_session_without_a_library_keeps_types_and_constants(session):
    lib = session.cdef("#define WIDTH 8\nstruct cell { char c[WIDTH]; };")
    assert lib.WIDTH == 8
    assert lib.cell(c="abc").c == "abc"
    assert session.layout("struct cell")["size"] == 8
    with pytest.raises(libcall.CallFailed, match="lib_path"):
        session.cdef("int f(void);")


def test_a_restart_declares_the_header_again(program, fixture_library):
    with libcall.Session(program, restart=True) as s:
        lib = s.library(fixture_library).cdef(
            "int count_call(void); void crash(void);")
        assert lib.count_call() == 1
        with pytest.raises(libcall.SessionEnded):
            lib.crash()
        assert lib.count_call() == 1  # A new process, its count anew.
