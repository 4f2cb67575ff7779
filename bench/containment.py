"""The cost of containment: a session's start-up (from its start to its
first answer) and calls by handle per second (pipelined, answers read
through a pipe) without containment, with a time limit and with the
sandbox, medians of runs paired in one run; and, where valgrind is, the
instructions of the start-up and of a call by handle (callgrind: a session
fed N calls less one fed none), which do not move with the machine's load.
Under the sandbox callgrind cannot run (it knows no Landlock calls); the
sandbox's cost is the kernel's, paid in system calls.
    python3 bench/containment.py [PROGRAM] [LIBC]"""

import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import time

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/libcall"
LIBC = sys.argv[2] if len(sys.argv) > 2 else ctypes.util.find_library("c")
SANDBOX = ["--sandbox", '{"write": ["/tmp"]}']
TIMEOUT = ["--timeout", "30"]
LAYOUT = b'{"layout": "int"}\n'
DECLARE = ('{"declare": {"lib_path": "%s", "c": "int abs(int j);"}}\n'
           % LIBC).encode()
CALL = b'{"call": 1, "args": [-5]}\n'


def start_up(options):
    """Seconds from starting a session to reading its first answer."""
    started = time.perf_counter()
    session = subprocess.Popen([PROGRAM, "--session", *options],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    session.stdin.write(LAYOUT)
    session.stdin.flush()
    answer = session.stdout.readline()
    took = time.perf_counter() - started
    session.stdin.close()
    session.wait()
    session.stdout.close()
    assert answer.startswith(b'{"result": {"size": 4'), answer
    return took


def calls_per_second(options, calls):
    """Calls by handle of abs answered per second, fed as one input."""
    requests = DECLARE + CALL * calls
    started = time.perf_counter()
    done = subprocess.run([PROGRAM, "--session", *options], input=requests,
                          capture_output=True, check=True)
    took = time.perf_counter() - started
    assert done.stdout.count(b'{"result": 5}') == calls
    return calls / took


def instructions(options, calls):
    """Instructions a session fed `calls` calls by handle runs, or None."""
    with open(os.devnull, "wb") as nowhere:
        done = subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
             PROGRAM, "--session", *options], input=DECLARE + CALL * calls,
            stdout=nowhere, stderr=subprocess.PIPE)
    for line in done.stderr.decode().splitlines():
        if "Collected" in line:
            return int(line.split()[-1])
    return None


def main():
    ways = [("none", []), ("time limit", TIMEOUT), ("sandbox", SANDBOX)]
    runs = 21
    starts = {name: [] for name, _ in ways}
    for _ in range(runs):
        for name, options in ways:
            starts[name].append(start_up(options))
    rates = {name: [] for name, _ in ways}
    for _ in range(5):
        for name, options in ways:
            rates[name].append(calls_per_second(options, 200000))
    print("containment        start-up (ms)   calls by handle / s")
    for name, _ in ways:
        print("%-16s %10.2f %18.0f" % (name,
                                       statistics.median(starts[name]) * 1000,
                                       statistics.median(rates[name])))
    if shutil.which("valgrind") is None:
        return
    print("containment        start-up (instructions)   a call by handle")
    for name, options in ways[:2]:
        none, many = instructions(options, 0), instructions(options, 5000)
        print("%-16s %16d %22.0f" % (name, none, (many - none) / 5000))


if __name__ == "__main__":
    main()
