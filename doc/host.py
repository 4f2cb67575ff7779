"""Calling a native function through libcall from Python.

call() reads the outcome the way a host must, so that nothing the called
code prints or does can pass for a result: status 0 and exactly one line on
standard output is the response; status 1 and the last error document on
standard error is a failure (the library's own printed text may come before
it); status 2 with the usage line first on standard error is a refused
command line; any other status (status 2 without the usage line too), or a
signal, means the called code crashed or ended the process itself.

To use it, put doc/ on Python's path (PYTHONPATH=doc, or
sys.path.insert(0, "doc") from the clone's folder) and `import host`. Every
call takes the program as `program`: a path ("build/libcall"), or a command
list (an emulator first); by default `libcall` is looked up on PATH, as
installed.

Run as a program, it checks itself against the test fixtures:
    python3 doc/host.py      (against the clone's build/, once it is built)
    python3 host.py FIXTURE_LIBRARY MISBEHAVING_LIBRARY LIBC LIBCALL [...]
(LIBCALL [...]: the command that starts the program, an emulator first if any).
"""

import json
import os
import select
import subprocess
import sys
import threading


class CallFailed(Exception):
    """libcall reported a failure (status 1) or refused the command line (2)."""


class CalledCodeEnded(Exception):
    """The called code crashed, or ended the process without libcall."""


def _command(program):
    """The program as a command list: a path alone, or a list as given."""
    return [program] if isinstance(program, str) else list(program)


def call(lib_path, func_name, params, return_type, program="libcall"):
    """Calls func_name in lib_path; returns the response as a dict.

    return_type is the return description as a dict, or "" for a void
    function; program is the libcall program (a path or a command list)."""
    completed = subprocess.run(
        [*_command(program), "--lib_path", lib_path, "--func_name", func_name,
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


class Session:
    """Many calls in one libcall process (libcall --session).

    Libraries stay open and what the called code keeps lives from call to
    call, so a handle returned by one call (as an "unsigned long") can be
    passed to the next. Use it as a context manager, or call close().
    """

    def __init__(self, program="libcall"):
        """Starts a session of program (a path, or a command list)."""
        # The library's own printing goes to this process's standard error.
        # The answers are read unbuffered into a buffer of the session's
        # own, so that it knows whether a whole line waits there.
        self._process = subprocess.Popen(
            [*_command(program), "--session"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, bufsize=0)
        self._pending = b""  # Read and not taken from _at on.
        self._at = 0
        self._declared = {}  # Declared callbacks' functions, by name.
        self._writing = threading.Lock()  # One line at a time.

    def call(self, lib_path, func_name, params, return_type, callbacks=None):
        """Calls func_name in lib_path; returns the response as a dict.

        callbacks maps the names of callback parameters to Python functions:
        when native code calls one, the function gets the arguments (read
        back as the callback's descriptions say) and returns the result
        (None for void); it may make calls on this session itself.

        Raises CallFailed for an error document (the session goes on, unless
        the called code ended the process, which then is gone) and
        CalledCodeEnded when the process ended without answering: a crash,
        or an exit the runner could not answer. An exception in a callback
        fails the request (the native code got a zero result) and is raised
        once it is answered. A callback declared with declare_callback()
        is passed as a callback parameter's value.
        """
        params = [dict(p, value=p["value"].name)
                  if isinstance(p.get("value"), Callback) else p
                  for p in params]
        return self._request({"lib_path": lib_path, "func_name": func_name,
                              "params": params, "return_type": return_type},
                             callbacks)

    def declare(self, lib_path=None, c=None, func_name=None, params=(),
                return_type="", variadic=False):
        """Declares a function once and returns it: a Python function that
        takes its values alone, in order (None for an output box, or for a
        callback parameter), and keyword arguments callbacks (as call()'s)
        and varargs (parameter objects, for a variadic one); it returns the
        response as call() does, and has .handle and .description.

        Give c, a C prototype (with lib_path), or func_name, params (the
        parameter objects without values) and return_type. c may declare
        types alone (no lib_path): the answer's result is returned then.
        Raises CallFailed for a declaration's fault."""
        if c is not None:
            declaration = {"c": c}
            if lib_path is not None:
                declaration["lib_path"] = lib_path
        else:
            declaration = {"lib_path": lib_path, "func_name": func_name,
                           "params": list(params), "return_type": return_type}
            if variadic:
                declaration["variadic"] = True
        result = self._memory({"declare": declaration})
        handle = result.get("id") if isinstance(result, dict) else result
        if not isinstance(handle, int):
            return result

        def declared(*args, callbacks=None, varargs=None):
            # Written as the session reads a call by handle the quickest way.
            request = {"call": handle, "args": [
                a.name if isinstance(a, Callback) else a for a in args]}
            if varargs:
                request["varargs"] = varargs
            return self._request(request, callbacks)
        declared.handle = handle
        declared.description = result
        return declared

    def declare_callback(self, function, params, return_type, name=None):
        """Declares a callback that lives until undeclare(): function, a
        Python function, answers its calls from any thread of the library,
        during any request or between requests (see serve_callbacks()).
        params and return_type describe its signature as a callback
        parameter's "function" does. Returns a Callback, whose .address is
        its function pointer (an int) and .name its name; pass it as a
        callback parameter's value, or as a declared function's argument.
        Raises CallFailed for a declaration's fault."""
        name = name or f"{getattr(function, '__name__', 'callback')}" \
                       f"_{len(self._declared) + 1}"
        address = self._memory({"declare": {"callback": name, "function": {
            "params": list(params), "return_type": return_type}}})
        self._declared[name] = function
        return Callback(name, address)

    def undeclare(self, declared):
        """Gives back a function that declare() returned, or a Callback
        that declare_callback() returned."""
        if isinstance(declared, Callback):
            self._memory({"undeclare": declared.name})
            del self._declared[declared.name]
        else:
            self._memory({"undeclare": declared.handle})

    def serve_callbacks(self, timeout=0):
        """Answers the calls of declared callbacks that came between
        requests, waiting up to timeout seconds (None: for ever) for the
        first; returns how many were answered. An exception in a callback
        is raised once those that came are answered."""
        served = 0
        raised = None
        while self._pending.find(b"\n", self._at) >= 0 or select.select(
                [self._process.stdout], [], [],
                timeout if served == 0 else 0)[0]:
            document = self._receive()
            if "callback" not in document:
                raise CallFailed(f"an answer between requests: {document}")
            raised = self._serve(document, None) or raised
            served += 1
        if raised is not None:
            raise raised
        return served

    def _serve(self, document, callbacks):
        """Answers the callback line `document` with the function callbacks
        or the declared callbacks name; the exception it raised, if any."""
        name = document["callback"]
        function = (callbacks or {}).get(name, self._declared.get(name))
        answer = {}
        if "id" in document:
            answer["id"] = document["id"]
        try:
            if function is None:
                raise CallFailed(f"no Python function for callback {name!r}")
            self._send({"return": function(*document["args"]), **answer})
        except Exception as e:  # Told to the runner, raised by the caller.
            # A line that is no request and no return: the runner gives
            # the native code a zero result and fails the callback.
            self._send(None)
            return e
        return None

    def _answer(self, callbacks=None):
        """Reads until the answer, serving callback lines as they come."""
        raised = None
        while True:
            document = self._receive()
            if "callback" not in document:
                break
            raised = raised or self._serve(document, callbacks)
        if raised is not None:
            raise raised
        return document

    def _request(self, request, callbacks):
        """Sends `request` and serves its callbacks until its answer."""
        self._send(request)
        document = self._answer(callbacks)
        if "error" in document:
            raise CallFailed(document["error"])
        return document

    # Session memory: room the host allocates, reads, writes and frees by
    # address (an int), and the layout of a type. Each raises CallFailed for
    # an error document, as call() does.

    def alloc(self, data_type, count=None, value=None, encoding=None):
        """Zeroed room for count elements of data_type (one when count is
        None), value written into it as a box takes it; its address."""
        return self._memory({"alloc": _described(data_type, count, value,
                                                 encoding)})

    def read(self, address, data_type, count=None, is_text=False,
             encoding=None):
        """What is at address, read as a pointer result of that description
        is: one value, count values, a structure, or a text."""
        description = _described(data_type, count, None, encoding)
        if is_text:
            description["is_text"] = True
        return self._memory({"read": address, "as": description})

    def write(self, address, data_type, value, count=None, encoding=None):
        """Writes what a box of that description holds at address."""
        self._memory({"write": address,
                      "as": _described(data_type, count, value, encoding)})

    def free(self, address):
        """Frees room that alloc gave."""
        self._memory({"free": address})

    def layout(self, data_type):
        """{"size", "align"} of a type, and "fields" of a structure."""
        return self._memory({"layout": data_type})

    def pipeline(self, requests):
        """Sends every request (each a dict: a call's four members, or a
        memory request) before reading the answers, which come back in
        order as dicts (an error document as {"error": ...}): a round trip
        paid once instead of each time. The requests are written from a
        thread of their own, so that neither pipe can fill while the other
        waits. Requests with callbacks of their own cannot be pipelined;
        declared callbacks are answered as they come."""
        failure = []

        def write_all():
            try:
                for request in requests:
                    line = json.dumps(request).encode() + b"\n"
                    with self._writing:
                        self._process.stdin.write(line)
                with self._writing:
                    self._process.stdin.flush()
            except BrokenPipeError as e:
                failure.append(e)

        writer = threading.Thread(target=write_all)
        writer.start()
        answers = []
        raised = None
        try:
            while len(answers) < len(requests):
                answer = self._receive()
                if "callback" not in answer:
                    answers.append(answer)
                elif answer["callback"] in self._declared:
                    raised = raised or self._serve(answer, None)
                else:
                    raise CallFailed("a pipelined request made a callback")
        finally:
            writer.join()
        if raised is not None:
            raise raised
        if failure:
            raise CalledCodeEnded(self._ended())
        return answers

    def _memory(self, request):
        self._send(request)
        document = self._answer()
        if "error" in document:
            raise CallFailed(document["error"])
        return document["result"]

    def _send(self, message):
        line = json.dumps(message).encode() + b"\n"
        try:
            with self._writing:
                self._process.stdin.write(line)
                self._process.stdin.flush()
        except BrokenPipeError:
            raise CalledCodeEnded(self._ended()) from None

    def _receive(self):
        end = self._pending.find(b"\n", self._at)
        while end < 0:
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                raise CalledCodeEnded(self._ended())
            self._pending = self._pending[self._at:] + chunk
            self._at = 0
            end = self._pending.find(b"\n")
        line = self._pending[self._at:end]
        self._at = end + 1
        return json.loads(line)

    def _ended(self):
        status = self._process.wait()
        return f"the session ended with status {status} without an answer"

    def close(self):
        """Ends the input; returns the session's exit status. Safe in every
        state: after a crash, what could not be sent is dropped."""
        try:
            self._process.stdin.close()
        except OSError:  # The process is gone with a request unsent.
            pass
        status = self._process.wait()
        self._process.stdout.close()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Callback:
    """A callback that declare_callback() declared: its name and its
    function pointer (an int)."""

    def __init__(self, name, address):
        self.name = name
        self.address = address

    def __repr__(self):
        return f"Callback({self.name!r}, {self.address:#x})"


def _described(data_type, count, value, encoding):
    """A memory request's description of what is at an address."""
    description = {"data_type": data_type}
    if count is not None:
        description["count"] = count
    if value is not None:
        description["value"] = value
    if encoding is not None:
        description["encoding"] = encoding
    return description


def _check(fixture, misbehaving, libc, program):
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
         CallFailed('parameter 1: cannot convert "x" to int: an integer is '
                    'required')),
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
    def session_calls(calls):
        """Runs `calls` (each a function of a session) in one session; the
        list of their outcomes, and the session's exit status last."""
        session = Session(program)
        outcomes = []
        for call_in in calls:
            try:
                outcomes.append(call_in(session))
            except Exception as e:  # Each outcome is checked.
                outcomes.append(e)
        outcomes.append(session.close())
        return outcomes

    def session_memory(s):
        """strtol's end pointer and the bytes of a text in session memory."""
        text = s.alloc("char", 16, "42 apples")
        parsed = s.call(libc, "strtol", [
            param("unsigned long", text),
            {"data_type": "unsigned long", "is_pointer": True, "value": 0,
             "is_in": False, "name": "end"},
            param("int", 10)], {"data_type": "long", "is_pointer": False})
        end = parsed["out_params"][0]["value"]
        outcome = [parsed["result"], s.read(end, "char", is_text=True),
                   s.read(text, "unsigned char", 4, encoding="base64"),
                   s.layout({"struct": [
                       {"name": "sec", "data_type": "long"},
                       {"name": "nsec", "data_type": "long"}]})["size"],
                   end - text]
        s.free(text)
        try:
            s.free(text)
        except CallFailed as e:
            outcome.append(type(e).__name__)
        return outcome

    def declared_callbacks(s):
        """A declared callback called by the fixture's timer thread: while
        timer_result waits for it, and between requests, its answer taken
        by serve_callbacks(); given back after."""
        twice = s.declare_callback(lambda ms: ms * 2 + 6, [
            {"data_type": "int", "is_pointer": False}], int_result)
        timer = lambda ms: s.call(fixture, "start_timer", [
            dict(int_callback("f"), value=twice), param("int", ms)],
            int_result)["result"]
        result = lambda: s.call(fixture, "timer_result", [],
                                int_result)["result"]
        outcome = [timer(20), result(), timer(1)]
        import time
        time.sleep(0.2)
        outcome += [s.serve_callbacks(timeout=5), result(),
                    s.serve_callbacks(timeout=0) + 1]
        s.undeclare(twice)
        try:
            timer(1)
        except CallFailed as e:  # Given back: no callback of that name.
            outcome.append(str(e).startswith("parameter 1: no callback is"))
        return outcome

    def leave_after_a_crash():
        """What leaving a with block tells after a crash and a request that
        could not be sent."""
        try:
            with Session(program) as session:
                try:
                    session.call(misbehaving, "print_then_crash", [], "")
                except CalledCodeEnded:
                    pass
                session.call(fixture, "count_call", [], int_result)
        except Exception as e:  # The kind is checked.
            return type(e).__name__
        return "no exception"

    address = {"data_type": "unsigned long", "is_pointer": False}
    int_pointer = {"data_type": "int", "is_pointer": True}
    comparator = {"data_type": {"function": {
        "params": [int_pointer, int_pointer], "return_type": int_result}},
        "is_pointer": False, "name": "cmp"}

    def int_callback(name):
        return {"data_type": {"function": {
            "params": [{"data_type": "int", "is_pointer": False}],
            "return_type": int_result}}, "is_pointer": False, "name": name}
    counter = lambda s: s.call(fixture, "count_call", [], int_result)
    handle = {}
    checks += [
        ("a session keeps state", lambda: [
            o if isinstance(o, int) else o["result"] for o in session_calls(
                [counter, counter, counter])],
         [1, 2, 3, 0]),
        ("a handle from call to call", lambda: session_calls([
            lambda s: handle.update(h=s.call(
                fixture, "handle_open", [param("long", 41)], address)),
            lambda s: s.call(fixture, "handle_read",
                             [param("unsigned long", handle["h"]["result"])],
                             {"data_type": "long", "is_pointer": False}),
            lambda s: s.call(fixture, "handle_close",
                             [param("unsigned long", handle["h"]["result"])],
                             ""),
        ])[1:], [{"result": 41}, {"result": None}, 0]),
        ("a failed request, and the session goes on", lambda: [
            type(o).__name__ if isinstance(o, Exception) else o
            for o in session_calls([
                lambda s: s.call(fixture, "id_int", [param("int", "x")],
                                 int_result),
                counter])],
         ["CallFailed", {"result": 1}, 0]),
        ("an exit in a session", lambda: [
            type(o).__name__ if isinstance(o, Exception) else o
            for o in session_calls([
                counter,
                lambda s: s.call(misbehaving, "exit_with", [param("int", 3)],
                                 int_result),
                counter])],
         [{"result": 1}, "CallFailed", "CalledCodeEnded", 1]),
        ("a host comparator for qsort", lambda: session_calls([
            lambda s: s.call(
                libc, "qsort",
                [{"data_type": "int", "is_pointer": True, "count": 6,
                  "value": [5, -1, 3, 3, 0, 2], "is_in": False, "name": "a"},
                 param("unsigned long", 6), param("unsigned long", 4),
                 comparator],
                "", {"cmp": lambda a, b: (a > b) - (a < b)})["out_params"]
            [0]["value"]])[0], [-1, 0, 2, 3, 3, 5]),
        ("a callback that calls the session", lambda: session_calls([
            lambda s: s.call(
                fixture, "apply", [int_callback("outer"), param("int", 5)],
                int_result,
                {"outer": lambda x: s.call(
                    fixture, "apply", [int_callback("inner"),
                                       param("int", x + 1)],
                    int_result, {"inner": lambda y: y * 10})["result"] + 1})
            ])[0], {"result": 61}),
        ("an exception in a callback", lambda: type(session_calls([
            lambda s: s.call(fixture, "apply",
                             [int_callback("f"), param("int", 5)], int_result,
                             {"f": lambda x: 1 // 0})])[0]).__name__,
         "ZeroDivisionError"),
        ("a crash in a session", lambda: [
            type(o).__name__ if isinstance(o, Exception) else o
            for o in session_calls([
                counter,
                lambda s: s.call(misbehaving, "print_then_crash", [], ""),
            ])[:2]],
         [{"result": 1}, "CalledCodeEnded"]),
        ("leaving a session after a crash", leave_after_a_crash,
         "CalledCodeEnded"),
        ("declared functions", lambda: session_calls([
            lambda s: [
                f(6, 7, None)["out_params"][0]["value"]
                for f in [s.declare(fixture, c="int add_and_store(int a, "
                                    "int b, _Out_ int *sum)")]] + [
                s.declare(fixture, func_name="apply",
                          params=[int_callback("f"),
                                  {"data_type": "int", "is_pointer": False}],
                          return_type=int_result)(
                    None, 5, callbacks={"f": lambda x: x * 3})["result"]]
        ])[0], [13, 15]),
        ("a declared callback, called by a library thread during a "
         "request and between requests", lambda: session_calls([
             lambda s: declared_callbacks(s)])[0], [0, 46, 0, 1, 8, 1, True]),
        ("session memory", lambda: session_calls([session_memory])[0],
         [42, " apples", "NDIgYQ==", 16, 2, "CallFailed"]),
        ("pipelined requests", lambda: session_calls([
            lambda s: [a.get("result", a.get("error")) for a in s.pipeline(
                [{"lib_path": fixture, "func_name": "count_call",
                  "params": [], "return_type": int_result}] * 3 +
                [{"layout": "short"}, {"free": 8}] +
                [{"lib_path": fixture, "func_name": "count_call",
                  "params": [], "return_type": int_result}] * 20000)][:7]
        ])[0], [1, 2, 3, {"size": 2, "align": 2},
                "free: 8 is no allocation of this session's (or it was "
                "freed already)", 4, 5]),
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


def _built_clone():
    """The arguments of the check for the clone's own build/, or None."""
    build = os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "build")
    try:
        with open(os.path.join(build, "platform.sh")) as f:
            names = dict(line.rstrip("\n").split("=", 1) for line in f
                         if "=" in line)
    except OSError:
        return None
    unquote = lambda v: v.strip("'")
    program = os.path.join(build, "libcall")
    if not os.path.exists(program):
        return None
    return [unquote(names["FIXTURE"]), unquote(names["MISBEHAVING"]),
            names["LIBC"], *unquote(names["EMULATOR"]).split(), program]


if __name__ == "__main__":
    arguments = sys.argv[1:] if len(sys.argv) > 1 else _built_clone()
    if arguments is None or len(arguments) < 4:
        print(__doc__, file=sys.stderr)
        print("host.py: no build/ to check against; build the clone first, "
              "or name the libraries and the program", file=sys.stderr)
        sys.exit(2)
    sys.exit(1 if _check(arguments[0], arguments[1], arguments[2],
                         arguments[3:]) else 0)
