"""Calling a native function through libcall from Python.

call() reads the outcome the way a host must, so that nothing the called
code prints or does can pass for a result: status 0 and exactly one line on
standard output is the response; status 1 and the last error document on
standard error is a failure (the library's own printed text may come before
it); status 2 with the usage line first on standard error is a refused
command line; any other status (status 2 without the usage line too), or a
signal, means the called code crashed or ended the process itself.

Run as a program, it checks itself against the test fixtures:
    python3 host.py FIXTURE_LIBRARY MISBEHAVING_LIBRARY LIBCALL [...]
(LIBCALL [...]: the command that starts the program, an emulator first if any).
"""

import json
import subprocess
import sys


class CallFailed(Exception):
    """libcall reported a failure (status 1) or refused the command line (2)."""


class CalledCodeEnded(Exception):
    """The called code crashed, or ended the process without libcall."""


def call(lib_path, func_name, params, return_type, program=("libcall",)):
    """Calls func_name in lib_path; returns the response as a dict.

    return_type is the return description as a dict, or "" for a void
    function."""
    completed = subprocess.run(
        [*program, "--lib_path", lib_path, "--func_name", func_name,
         "--params=" + json.dumps(params),
         "--return_type=" + ("" if return_type == "" else
                             json.dumps(return_type))],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    out = completed.stdout.decode("ascii", "replace")
    err = completed.stderr.decode("utf-8", "replace")
    status = completed.returncode
    if status == 0:
        if out.count("\n") != 1 or not out.endswith("\n"):
            # Help is the only other status-0 output, and call() never asks
            # for it: the called code left through _exit.
            raise CalledCodeEnded("status 0 without one response line")
        return json.loads(out)
    if status == 1:
        start = err.rfind('{"error": ')
        if start < 0:
            raise CalledCodeEnded("status 1 without an error document")
        raise CallFailed(json.loads(err[start:].splitlines()[0])["error"])
    if status == 2 and err.startswith("usage: libcall"):
        raise CallFailed("command line refused: " + err.strip())
    raise CalledCodeEnded(f"ended with status {status}: {err.strip()[-200:]}")


def _check(fixture, misbehaving, program):
    """Each outcome kind, once; returns the number of failed checks."""
    def param(data_type, value, **extra):
        return {"data_type": data_type, "is_pointer": False, "value": value,
                **extra}
    int_result = {"data_type": "int", "is_pointer": False}
    checks = [
        ("a response", lambda: call(
            fixture, "add_and_store",
            [param("int", 6), param("int", 7),
             {"data_type": "int", "is_pointer": True, "value": 0,
              "is_in": False, "name": "sum"}], int_result, program),
         {"result": 42, "out_params": [
             {"name": "sum", "data_type": "int", "value": 13}]}),
        ("printed text is no response", lambda: call(
            misbehaving, "print_partial", [], int_result, program),
         {"result": 7}),
        ("a failure", lambda: call(
            fixture, "id_int", [param("int", "x")], int_result, program),
         CallFailed('cannot convert "x" to int: an integer is required')),
        ("_exit(2) is no refused command line", lambda: call(
            misbehaving, "leave_with", [param("int", 2)], int_result, program),
         CalledCodeEnded),
        ("exit in the called code", lambda: call(
            misbehaving, "exit_with", [param("int", 0)], int_result, program),
         CallFailed),
        # Only the empty string means void: an empty object is sent as one.
        ("an empty return description", lambda: call(
            fixture, "do_nothing", [], {}, program),
         CallFailed("'data_type'")),
        ("a void result", lambda: call(
            fixture, "do_nothing", [], "", program),
         {"result": None}),
        ("a crash", lambda: call(
            misbehaving, "print_then_crash", [], "", program),
         CalledCodeEnded),
    ]
    failed = 0
    for name, run, expected in checks:
        try:
            got = run()
        except (CallFailed, CalledCodeEnded) as e:
            got = e
        if isinstance(expected, type):
            ok = isinstance(got, expected)
        elif isinstance(expected, Exception):
            ok = type(got) is type(expected) and got.args == expected.args
        else:
            ok = got == expected
        print(("ok    " if ok else "FAIL  ") + name + ": " + repr(got))
        failed += not ok
    return failed


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(1 if _check(sys.argv[1], sys.argv[2], sys.argv[3:]) else 0)
