#!/usr/bin/env python3
"""Random differential check of libcall against compiled C.

From a seed it makes random records (structs and unions, nested, with bit
fields, packing and alignment) and signatures (those records and C's wider
types after varying numbers of integer and floating arguments), writes a
fixture library of them, builds it with GCC and with clang, and checks that
libcall passes and returns every value exactly as C does:

  call      a session call with the full JSON description
  declared  the same function declared in JSON, called by handle
  c         declared from its C prototype and the C text of its types
  callback  a C caller calls a callback of libcall's with known values and
            prints what came back (a canary after a returned record)
  callback c  the same with a callback declared from its C prototype
  layout    each record's layout against sizeof, _Alignof, offsetof and the
            bit offsets the compiled fixture reports (described in JSON
            and declared in C)

Each C caller is also called with the other compiler's function, so that a
shape on which GCC and clang disagree is told apart from a libcall fault:
where the README says which one libcall follows, only that one is compared;
an undocumented disagreement is printed as a note (a fault with --strict),
and libcall must then agree with one of the two. Exit status 0 when all
agree, 1 with a reproducer for each fault, 77 when no GCC is there.

  differential.py --libcall build/libcall [--count N] [--seed S]
"""

import argparse
import json
import os
import platform
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import diff_gen as gen  # noqa: E402
import diff_rules as rules  # noqa: E402
import diff_shapes as sh  # noqa: E402
from diff_session import Died, Session  # noqa: E402

TEXT = {"data_type": "char", "is_pointer": True, "is_text": True}


class Failure:
    def __init__(self, kind, what, c_text, requests, expected, actual, note=""):
        self.kind, self.what, self.c_text = kind, what, c_text
        self.requests, self.expected, self.actual, self.note = requests, expected, actual, note

    def report(self):
        lines = ["FAIL [%s] %s%s" % (self.kind, self.what, ": " + self.note if self.note else ""),
                 "  C:"]
        lines += ["    " + line for line in self.c_text.splitlines()]
        for r in self.requests:
            lines.append("  request: " + (r if isinstance(r, str) else json.dumps(r)))
        lines.append("  expected: " + show(self.expected))
        lines.append("  actual:   " + show(self.actual))
        return "\n".join(lines)


def show(v):
    return v if isinstance(v, str) else json.dumps(v, default=lambda b: b.hex())


def ret_desc(t, exact=True):
    if t is None:
        return ""
    out = {"data_type": t.json(), "is_pointer": False}
    if exact:
        out["exact"] = True
    return out


class Shape:
    """Types taken from a signature, for the README's rules."""

    def __init__(self, params, ret):
        self.params, self.ret = params, ret


class Checker:
    def __init__(self, opts, arch, records, sigs, libs):
        self.opts, self.arch = opts, arch
        self.records, self.sigs, self.libs = records, sigs, libs
        argv = shlex.split(opts.emulator or "") + [opts.libcall]
        self.session = Session(argv, opts.timeout)
        self.failures = []
        self.passed = 0
        self.refused = 0
        self.skipped = 0  # shapes on which libcall follows each compiler somewhere
        self.layouts = {}
        self.reference = {}  # tag -> the layout the first compiler gives
        self.layout_disagree = set()  # tags of records the compilers lay out apart
        self.notes = []  # where GCC and clang differ and the README names no choice

    # Plumbing ------------------------------------------------------------

    def fail(self, *args, **kw):
        self.failures.append(Failure(*args, **kw))

    def note(self, what, c_text, requests, expected, actual, why):
        """A shape GCC and clang treat apart where the README names no
        choice: reported, not a libcall fault (--strict counts it as one)."""
        self.notes.append(Failure("gcc/clang disagree", what, c_text, requests, expected,
                                  actual, why + ", and the README names no choice"))

    def ask(self, request, on_callback=None):
        """The answer, or {"died": message} when the session ended on it
        (a new one starts with the next request)."""
        try:
            return self.session.ask(request, on_callback)
        except Died as e:
            return {"died": str(e)}

    def handle(self, key, request):
        """A declaration made once a session: its answer's result."""
        state = self.session.state
        if key not in state:
            answer = self.ask(request)
            state[key] = answer.get("result") if "error" not in answer and "died" not in answer else answer
        return state[key]

    def text(self, comp, func):
        h = self.handle(("text", comp, func), {"declare": {
            "lib_path": self.libs[comp], "func_name": func, "params": [], "return_type": TEXT}})
        if not isinstance(h, int):
            return "<%s unreadable: %s>" % (func, show(h))
        answer = self.ask({"call": h, "args": []})
        return answer.get("result", "<%s>" % show(answer))

    def function_addresses(self, comp):
        key = ("addresses", comp)
        if key not in self.session.state:
            h = self.handle(("table", comp), {"declare": {
                "lib_path": self.libs[comp], "func_name": "diff_function",
                "params": [{"data_type": "int", "is_pointer": False}],
                "return_type": {"data_type": "unsigned long", "is_pointer": False}}})
            out = []
            for s in self.sigs:
                answer = self.ask({"call": h, "args": [s.index]})
                out.append(answer.get("result"))
            self.session.state[key] = out
        return self.session.state[key]

    # Layouts -------------------------------------------------------------

    def read_layouts(self):
        for comp in self.libs:
            answer = self.ask({"lib_path": self.libs[comp], "func_name": "diff_layouts",
                               "params": [], "return_type": TEXT})
            if "result" not in answer:
                raise SystemExit("differential: cannot read the %s fixture's layouts: %s"
                                 % (comp, show(answer)))
            self.layouts[comp] = parse_layouts(answer["result"])
        comps = list(self.libs)
        self.reference = self.layouts[comps[0]]
        for r in self.records:
            seen = [self.layouts[c][r.tag] for c in comps]
            if any(s != seen[0] for s in seen):
                self.layout_disagree.add(r.tag)
                # Where the platform's compiler built a fixture, libcall
                # lays it out as that one; else either will do.
                if rules.platform_compiler() not in self.libs:
                    self.note("layout of %s" % r.c, r.c_text(), [],
                              "gcc: %s" % show(seen[0]), "clang: %s" % show(seen[1]),
                              "the compilers lay it out differently")

    def expected_layout(self, r, layouts):
        """libcall's layout answer for r as this compiler's fixture has it."""
        lay = layouts[r.tag]
        out = {"size": lay["size"], "align": lay["align"], "fields": []}
        for f in r.named():
            placed = lay["fields"][f.name]
            if f.bits is not None:
                first, bits = placed
                out["fields"].append({"name": f.name, "offset": first // 8, "size": f.type.size,
                                      "bit_offset": first, "bits": bits})
                continue
            entry = {"name": f.name, "offset": placed[0], "size": placed[1]}
            if f.count:
                entry["count"] = f.count
            if f.type.is_record:
                entry["fields"] = self.expected_layout(f.type, layouts)["fields"]
            out["fields"].append(entry)
        return out

    def check_layouts(self):
        """Each record's layout, described in JSON and declared in C, as
        the compilers give it; where they differ, as the platform's own
        gives it (as either, without that one's fixture)."""
        follows = rules.platform_compiler()
        for r in self.records:
            comps = list(self.libs)
            if r.tag in self.layout_disagree and follows in self.libs:
                comps = [follows]
            wants = [self.expected_layout(r, self.layouts[c]) for c in comps]
            requests = [{"layout": r.json()}]
            if self.c_declared(r):
                requests.append({"layout": r.c})
            for req in requests:
                answer = self.ask(req)
                kind = "layout" if isinstance(req["layout"], dict) else "layout c"
                if answer.get("result") in wants:
                    self.passed += 1
                elif all(w == wants[0] for w in wants):
                    self.fail(kind, r.c, self.c_of_records([r]), [req], wants[0], answer)
                else:
                    self.fail(kind, r.c, self.c_of_records([r]), [req],
                              dict(zip(comps, wants)), answer,
                              "the compilers differ, and libcall agrees with neither")

    def c_of_records(self, records):
        return "\n".join(x.c_text() for x in sh.closure(records))

    def c_declared(self, r):
        """Whether the session has r (and what it holds) declared from C:
        declared now if not yet; a refusal is reported once."""
        if not r.c_readable():
            return False
        for inner in sh.closure([r]):
            key = ("ctype", inner.tag)
            if key in self.session.state:
                if self.session.state[key] is not True:
                    return False
                continue
            req = {"declare": {"c": inner.c_text(pragma=False)}}
            answer = self.ask(req)
            ok = "result" in answer
            self.session.state[key] = ok
            if not ok and ("ctype-reported", inner.tag) not in self.reported:
                self.reported.add(("ctype-reported", inner.tag))
                self.fail("c", "declaring %s" % inner.c, inner.c_text(pragma=False), [req],
                          "its types", answer)
            if not ok:
                return False
        return True

    # Signatures ----------------------------------------------------------

    def cross_check(self, sig):
        """Each compiler's caller with each compiler's function: what C
        itself gives; the differences between GCC and clang, if any."""
        comps = list(self.libs)
        want_args = "f%d: %s" % (sig.index, sig.expected_args())
        want_res = ("c%d: %s" % (sig.index, sig.expected_result())).rstrip()
        diffs = []
        for caller in comps:
            for callee in comps:
                address = self.function_addresses(callee)[sig.index]
                req = {"lib_path": self.libs[caller], "func_name": sig.caller,
                       "params": [{"data_type": "unsigned long", "is_pointer": False,
                                   "value": address}], "return_type": ""}
                answer = self.ask(req)
                if "died" in answer:
                    got = ("<crashed: %s>" % answer["died"], "")
                else:
                    got = (self.text(callee, "diff_args_text"), self.text(caller, "diff_result_text"))
                if got == (want_args, want_res):
                    continue
                note = "%s calling %s" % (caller, callee)
                if caller == callee:
                    self.fail("generator", sig.func, sig.c_declaration(), [req],
                              [want_args, want_res], list(got),
                              note + " disagrees with the generator's values")
                diffs.append((caller, callee, got))
        return [d for d in diffs if d[0] != d[1]]

    def check_signature(self, sig):
        diffs = self.cross_check(sig) if len(self.libs) > 1 else []
        comps = list(self.libs)
        laid_apart = [r for r in sh.closure(sig.types()) if r.tag in self.layout_disagree]
        if diffs or laid_apart:
            # Where the compilers differ, libcall follows the platform's own.
            follows = rules.platform_compiler()
            if follows not in self.libs:
                want = "f%d: %s / c%d: %s" % (sig.index, sig.expected_args(), sig.index,
                                              sig.expected_result())
                self.note(sig.func, sig.c_declaration(), [], want,
                          ["%s calling %s: %s / %s" % (a, b, g[0], g[1]) for a, b, g in diffs],
                          "the compilers lay out %s differently" % laid_apart[0].c if laid_apart
                          else "the compilers pass this differently")
                self.check_either(sig)
                return
            comps = [follows]
        for comp in comps:
            self.check_ways(sig, comp)

    def check_ways(self, sig, comp):
        self.check_call(sig, comp)
        self.check_declared(sig, comp)
        self.check_c(sig, comp)
        self.check_callback(sig, comp)
        self.check_callback_c(sig, comp)

    def check_either(self, sig):
        """Where the compilers differ and the README names no choice, each
        way of calling must agree with one of them."""
        faults = {}
        for comp in self.libs:
            start = len(self.failures)
            self.check_ways(sig, comp)
            faults[comp] = self.failures[start:]
            del self.failures[start:]
        kinds = set.intersection(*({f.kind for f in fs} for fs in faults.values()))
        for fs in faults.values():
            for f in fs:
                if f.kind in kinds:
                    f.note = "libcall agrees with neither compiler: " + f.note
                    self.failures.append(f)

    def values(self, sig):
        return [sh.to_json(t, v) for t, v in zip(sig.params, sig.args)]

    def refusal_ok(self, sig, answer, callback=False):
        return rules.documented_refusal(sig, self.arch, self.reference, answer, callback)

    def outcome(self, kind, sig, comp, requests, answer, ret_type, exact, retval=None):
        """Checks a call's answer and then what the function got."""
        if retval is None:
            retval = sig.retval
        what = "%s (%s)" % (sig.func, comp)
        c_text = sig.c_declaration()
        if "died" in answer or "error" in answer:
            if self.refusal_ok(sig, answer):
                self.refused += 1
                return
            self.fail(kind, what, c_text, requests,
                      sh.to_json(sig.ret, sig.retval) if sig.ret else None, answer)
            return
        ok = True
        if sig.ret is None:
            if answer.get("result", 0) is not None:
                ok = False
                self.fail(kind, what, c_text, requests, None, answer)
        else:
            diffs = sh.compare(ret_type, retval, answer.get("result"), exact)
            if diffs:
                ok = False
                self.fail(kind, what, c_text, requests, sh.to_json(ret_type, retval),
                          answer.get("result"), "result " + ", ".join(d[0] or "value" for d in diffs))
        got = self.text(comp, "diff_args_text")
        want = "f%d: %s" % (sig.index, sig.expected_args())
        if got != want:
            ok = False
            self.fail(kind, what, c_text, requests, want, got,
                      "the function got other arguments (printed in hex, one word a scalar)")
        if ok:
            self.passed += 1

    def check_call(self, sig, comp):
        req = {"lib_path": self.libs[comp], "func_name": sig.func,
               "params": [{"data_type": t.json(), "is_pointer": False, "value": v}
                          for t, v in zip(sig.params, self.values(sig))],
               "return_type": ret_desc(sig.ret)}
        self.outcome("call", sig, comp, [req], self.ask(req), sig.ret, True)

    def check_declared(self, sig, comp):
        decl = {"declare": {"lib_path": self.libs[comp], "func_name": sig.func,
                            "params": [{"data_type": t.json(), "is_pointer": False}
                                       for t in sig.params],
                            "return_type": ret_desc(sig.ret)}}
        h = self.handle(("json", sig.index, comp), decl)
        if not isinstance(h, int):
            self.outcome("declared", sig, comp, [decl], h, sig.ret, True)
            return
        call = {"call": h, "args": self.values(sig)}
        # The quick reader takes exactly this spacing; every other call is
        # written compactly, for the general one.
        line = json.dumps(call) if sig.index % 2 else json.dumps(call, separators=(",", ":"))
        self.outcome("declared", sig, comp, [decl, line], self.ask(line), sig.ret, True)

    def check_c(self, sig, comp):
        if not all(self.c_declared(t) for t in sig.types() if t.is_record):
            return
        decl = {"declare": {"lib_path": self.libs[comp], "c": sig.prototype() + ";"}}
        answer = self.handle(("c", sig.index, comp), decl)
        if not isinstance(answer, dict) or "id" not in answer:
            self.outcome("c", sig, comp, [decl], answer, sig.ret, False)
            return
        call = {"call": answer["id"], "args": self.values(sig)}
        ret, retval = sig.ret, sig.retval
        if ret is not None and ret.kind == "char":
            # A char result is read as the platform's signed or unsigned char.
            ret = self.arch_scalars["signed char" if self.arch.char_signed else "unsigned char"]
            if ret.signed and retval > 127:
                retval -= 256
        self.outcome("c", sig, comp, [decl, call], self.ask(call), ret, False, retval)

    def check_callback(self, sig, comp):
        """diff_cN given a callback described in JSON."""
        function = {"params": [{"data_type": t.json(), "is_pointer": False, "exact": True}
                               for t in sig.params],
                    "return_type": ret_desc(sig.ret, exact=False)}
        req = {"lib_path": self.libs[comp], "func_name": sig.caller,
               "params": [{"data_type": {"function": function}, "is_pointer": False,
                           "name": "cb"}], "return_type": ""}
        self.callback_outcome("callback", sig, comp, [], req, True)

    def check_callback_c(self, sig, comp):
        """diff_cN given the address of a callback declared from its C
        prototype."""
        if not all(self.c_declared(t) for t in sig.types() if t.is_record):
            return
        name = "cb%d_%s" % (sig.index, comp)
        decl = {"declare": {"callback": name, "c": sig.prototype("cb") + ";"}}
        answer = self.handle(("callback", name), decl)
        if not isinstance(answer, dict) or "address" not in answer:
            if isinstance(answer, dict) and self.refusal_ok(sig, answer, callback=True):
                self.refused += 1
                return
            self.fail("callback c", "%s (%s)" % (sig.caller, comp), sig.c_declaration(),
                      [decl], "a declared callback", answer)
            return
        req = {"lib_path": self.libs[comp], "func_name": sig.caller,
               "params": [{"data_type": "unsigned long", "is_pointer": False,
                           "value": answer["address"]}], "return_type": ""}
        self.callback_outcome("callback c", sig, comp, [decl], req, False)

    def callback_outcome(self, kind, sig, comp, before, req, exact):
        """Calls diff_cN, answers its callback line with the value diff_fN
        returns, and checks what the callback got and what C got back."""
        what = "%s (%s)" % (sig.caller, comp)
        seen = []
        reply = {"return": sh.to_json(sig.ret, sig.retval) if sig.ret else None}

        def answer_to(line):
            return dict(reply, id=line["id"]) if "id" in line else reply

        def on_callback(line):
            seen.append(line)
            return answer_to(line)

        answer = self.ask(req, on_callback)
        requests = before + [req] + ([answer_to(seen[0])] if seen else [])
        if "died" in answer or "error" in answer:
            if self.refusal_ok(sig, answer, callback=True):
                self.refused += 1
                return
            self.fail(kind, what, sig.c_declaration(), requests, "the call made", answer)
            return
        if len(seen) != 1:
            self.fail(kind, what, sig.c_declaration(), requests, "one callback line", seen)
            return
        ok = True
        args = seen[0].get("args")
        diffs = []
        if not isinstance(args, list) or len(args) != len(sig.params):
            diffs = [("args", None, None)]
        else:
            for k, (t, v, g) in enumerate(zip(sig.params, sig.args, args)):
                diffs += sh.compare(t, v, g, exact, "a%d" % k)
        if diffs:
            ok = False
            self.fail(kind, what, sig.c_declaration(), requests, self.values(sig), args,
                      "the callback got other arguments: " + ", ".join(d[0] for d in diffs))
        got = self.text(comp, "diff_result_text")
        want = ("c%d: %s" % (sig.index, sig.expected_result())).rstrip()
        if got != want:
            ok = False
            self.fail(kind, what, sig.c_declaration(), requests, want, got,
                      "the C caller got another result (printed in hex)")
        if ok:
            self.passed += 1

    def run(self):
        self.reported = set()
        self.arch_scalars = sh.scalars(self.arch)
        self.read_layouts()
        self.check_layouts()
        for sig in self.sigs:
            self.check_signature(sig)
        self.session.stop()


def parse_layouts(text):
    out = {}
    for line in text.splitlines():
        words = line.split()
        tag, size, align = words[0], int(words[1]), int(words[2])
        fields = {}
        i = 3
        while words[i] != "cover":
            name, placed = words[i], words[i + 1]
            if placed.startswith("b"):
                first, bits = placed[1:].split(":")
                fields[name] = (int(first), int(bits))
            else:
                off, fsize = placed.split(":")
                fields[name] = (int(off), int(fsize))
            i += 2
        cover = bytes.fromhex(words[i + 1]) if i + 1 < len(words) else b""
        out[tag] = {"size": size, "align": align, "fields": fields, "cover": cover}
    return out


def compile_fixtures(source, workdir, compilers):
    """Builds the fixture with each compiler at once; returns the paths
    built and a note for each compiler that could not build it."""
    procs = {}
    for name, argv in compilers.items():
        out = os.path.join(workdir, "libdiff_%s.so" % name)
        cmd = argv + ["-O1", "-fPIC", "-shared", "-nostdlib", "-w", "-Wno-psabi", "-o", out, source]
        procs[name] = (out, cmd, subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                                  stderr=subprocess.STDOUT))
    libs, notes = {}, []
    for name, (out, cmd, proc) in procs.items():
        text = proc.communicate()[0].decode(errors="replace")
        if proc.returncode == 0:
            libs[name] = out
        else:
            notes.append((name, " ".join(cmd), text[-2000:]))
    return libs, notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--libcall", required=True, help="the program")
    ap.add_argument("--emulator", default="", help="runs the program (qemu-aarch64)")
    ap.add_argument("--gcc", default="gcc")
    ap.add_argument("--clang", default="clang")
    ap.add_argument("--count", type=int, default=500, help="signatures to make")
    ap.add_argument("--seed", type=int, default=2)
    ap.add_argument("--workdir", help="where the fixture goes (kept); else a temporary one")
    ap.add_argument("--timeout", type=float, default=60, help="seconds an answer may take")
    ap.add_argument("--max-report", type=int, default=200, help="faults shown in full")
    ap.add_argument("--strict", action="store_true",
                    help="count a difference between the compilers the README names no "
                         "choice for as a fault")
    opts = ap.parse_args()
    started = time.monotonic()

    if platform.system() != "Linux":
        print("differential: skipped: its shapes are those of Linux's conventions")
        return 77
    gcc = shutil.which(opts.gcc)
    if not gcc:
        print("differential: skipped: no GCC (%s) to build the fixture with" % opts.gcc)
        return 77
    triple = subprocess.run([gcc, "-dumpmachine"], capture_output=True, text=True).stdout.strip()
    arch = sh.Arch(triple)
    if not (arch.x86 or arch.arm):
        print("differential: skipped: no rules for %s" % triple)
        return 77
    compilers = {"gcc": [gcc]}
    clang = shutil.which(opts.clang)
    if clang:
        compilers["clang"] = [clang, "--target=" + triple]
    else:
        print("differential: no clang (%s): checked against GCC alone" % opts.clang)

    rng = random.Random("%d/%s" % (opts.seed, arch.name))
    g = gen.Generator(rng, arch)
    for _ in range(max(12, opts.count // 3)):
        g.record()
    pool = list(g.records)
    sigs = [g.signature(i, pool) for i in range(opts.count)]

    workdir = opts.workdir or tempfile.mkdtemp(prefix="libcall-differential-")
    os.makedirs(workdir, exist_ok=True)
    source = os.path.join(workdir, "fixture.c")
    with open(source, "w") as f:
        f.write(gen.fixture_text(g.records, sigs))
    libs, notes = compile_fixtures(source, workdir, compilers)
    for name, cmd, text in notes:
        if name == "gcc":
            print("differential: GCC could not build the fixture:\n%s\n%s" % (cmd, text))
            return 1
        print("differential: clang cannot build the fixture for %s here, checked against "
              "GCC alone:\n  %s\n  %s" % (triple, cmd, text.strip().splitlines()[-1:]))

    checker = Checker(opts, arch, g.records, sigs, libs)
    checker.run()
    if not opts.workdir:
        shutil.rmtree(workdir, ignore_errors=True)

    for note in checker.notes[:opts.max_report]:
        print(note.report().replace("FAIL", "NOTE", 1))
    for fault in checker.failures[:opts.max_report]:
        print(fault.report())
    if len(checker.failures) > opts.max_report:
        print("... and %d more" % (len(checker.failures) - opts.max_report))
    kinds = {}
    for fault in checker.failures:
        kinds[fault.kind] = kinds.get(fault.kind, 0) + 1
    print("differential: seed %d, %s, %d signatures, %d records, compilers %s: "
          "%d refusals the README documents, %d signatures where the compilers differ on "
          "shapes of both choices, %d differences of the compilers the README names no choice "
          "for, faults by kind %s, %.1f s"
          % (opts.seed, arch.name, len(sigs), len(g.records), "+".join(libs),
             checker.refused, checker.skipped, len(checker.notes), json.dumps(kinds), time.monotonic() - started))
    failed = len(checker.failures) + (len(checker.notes) if opts.strict else 0)
    print("%d passed, %d failed" % (checker.passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
