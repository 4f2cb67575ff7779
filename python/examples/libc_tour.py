"""The C library: qsort and bsearch with a Python comparator, strtol's end
pointer, snprintf's variadic arguments, localtime_r's structure."""
import ctypes.util
import os

import libcall

os.environ["TZ"] = "UTC"  # The session's process inherits it.

with libcall.Session() as s:
    libc = s.library(ctypes.util.find_library("c"))
    qsort = libc.declare(
        "void qsort(void *base, size_t n, size_t size, int (*cmp)(const int *, const int *))")
    bsearch = libc.declare("void *bsearch(const int *key, const void *base, size_t n,"
                           " size_t size, int (*cmp)(const int *, const int *))")
    compare = lambda a, b: (a > b) - (a < b)
    numbers = s.alloc("int", 6, [42, -7, 19, 0, 3, 11])
    qsort(numbers, 6, 4, compare)
    assert numbers.read() == [-7, 0, 3, 11, 19, 42]
    assert (bsearch(19, numbers, 6, 4, compare) - numbers.address) // 4 == 4
    assert bsearch(5, numbers, 6, 4, compare) == 0  # Not there: NULL.

    strtol = libc.declare("long strtol(const void *s, _Out_ char **end, int base)")
    text = s.alloc("char", 16, "0x1F rest")
    value, end = strtol(text, 16)
    assert (value, s.at(end, "char").read_text()) == (31, " rest")

    snprintf = libc.declare("int snprintf(char *buf, size_t n, const char *format, ...)")
    assert snprintf(bytes(32), 32, "%s=%d (%.1f)", "x", 5, 0.25) == (9, "x=5 (0.2)")

    tm = s.struct("struct tm { int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year,"
                  " tm_wday, tm_yday, tm_isdst; long tm_gmtoff; const char *tm_zone; }")
    localtime_r = libc.declare("struct tm *localtime_r(const long *t, _Out_ struct tm *out)")
    _, when = localtime_r(86400 * 366 + 3600 + 2)
    assert (when.tm_year + 1900, when.tm_mon + 1, when.tm_mday) == (1971, 1, 2)
    assert (when.tm_hour, when.tm_min, when.tm_sec, when.tm_wday) == (1, 0, 2, 6)
    print(numbers.read(), value, when)
