"""Call C functions of shared libraries from Python, in a process of their
own: a crash of the native code never takes the Python process down.

    import libcall
    with libcall.Session() as s:
        libm = s.library("libm.so.6")
        cos = libm.declare("double cos(double x)")
        cos(0.5)                          # 0.8775825618903728
        frexp = libm.declare("double frexp(double x, _Out_ int *exp)")
        frexp(8.0)                        # (0.5, 4): result, then outputs
        list(cos.map([0.0, 1.0]))         # many calls, sent ahead
        buf = s.alloc("unsigned char", 16, b"bytes")   # Memory
        Point = s.struct("struct point { int x; int y; }")
        zlib = s.include("zlib.h", "libz.so.1")   # a whole header
        zlib.Z_OK, zlib.zlibVersion()

A Session is a running `libcall --session` (see libcall.find_program for
where the program is looked for); library() names a shared library, whose
declare() reads a C prototype into a callable Function; include() declares a
whole header at once (a Header of its functions, constants and structure
classes), cdef() a C text; struct() makes a
class of a C structure; alloc() and at() give Memory; callback() makes a
Callback that native code may keep. Pool(n) is n sessions that declare the
same functions, whose calls go to a free session and whose map() spreads
calls over them all. Session(timeout=, limits=Limits(...),
sandbox=Sandbox(...)) contains the native code. Failures raise CallFailed
(libcall's error document), SessionEnded (the process ended: a crash, an
exit, a limit; CallTimedOut for a time limit) and ProgramNotFound, all
LibcallErrors.
"""

from .callbacks import Callback
from .containment import Limits, Sandbox
from .errors import (CallFailed, CallTimedOut, LibcallError, ProgramNotFound,
                     SessionEnded)
from .functions import Function, Library, get_errno
from .headers import Header
from .memory import Memory
from .pool import Pool
from .program import find_program
from .session import Session
from .shapes import Struct

__all__ = ["Session", "Library", "Function", "Header", "Memory", "Callback",
           "Struct", "CallFailed", "SessionEnded", "CallTimedOut",
           "ProgramNotFound", "LibcallError", "Sandbox", "Limits",
           "find_program", "get_errno", "Pool"]

__version__ = "0.1.0"
