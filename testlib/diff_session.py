"""A libcall session driven line by line, with callback lines answered by a
handler, a time limit on every answer, and the end of the process (a crash,
an exit) reported as an exception so that a new session can go on."""

import json
import os
import select
import subprocess
import tempfile
import time


class Text(str):
    """A number or bare word as libcall wrote it, kept as text so that no
    digit is lost (a long double's shortest form)."""


def parse(line):
    return json.loads(line, parse_float=Text, parse_constant=Text)


class Died(Exception):
    """The session ended or hung; message says how."""


class Session:
    def __init__(self, argv, timeout):
        self.argv = argv
        self.timeout = timeout
        self.proc = None
        self.state = {}  # what the host declared in this session

    def start(self):
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.argv + ["--session"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.errors)
        self.buffer = b""
        self.state = {}

    def stop(self):
        if self.proc:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None

    def _send(self, obj):
        line = obj if isinstance(obj, str) else json.dumps(obj)
        try:
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()
        except OSError:
            raise self._died("could not write the request")

    def _line(self):
        deadline = time.monotonic() + self.timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.proc.kill()
                raise self._died("no answer within %d s" % self.timeout)
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                raise self._died("the session ended")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()

    def _died(self, what):
        status = self.proc.wait()
        self.errors.seek(0)
        err = self.errors.read().decode(errors="replace").strip()
        self.proc = None
        self.state = {}  # its handles and declarations went with it
        how = "signal %d" % -status if status < 0 else "status %d" % status
        return Died("%s (%s)%s" % (what, how, ": " + err[-300:] if err else ""))

    def ask(self, request, on_callback=None):
        """The answer to one request (a dict, or a line as text); callback
        lines before it go to on_callback, whose dict is sent back."""
        if self.proc is None:
            self.start()
        self._send(request)
        while True:
            answer = parse(self._line())
            if isinstance(answer, dict) and "callback" in answer:
                reply = on_callback(answer) if on_callback else {"return": None, "error": "unexpected"}
                self._send(reply)
                continue
            return answer
