"""The same job as ../libc_tour.py, with ctypes, in process."""
import ctypes
import ctypes.util
import os
import time

os.environ["TZ"] = "UTC"
time.tzset()  # This process's C library reads it again.

libc = ctypes.CDLL(ctypes.util.find_library("c"))
COMPARE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                           ctypes.POINTER(ctypes.c_int))
compare = COMPARE(lambda a, b: (a[0] > b[0]) - (a[0] < b[0]))
libc.qsort.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, COMPARE]
libc.bsearch.argtypes = [ctypes.POINTER(ctypes.c_int), ctypes.c_void_p,
                         ctypes.c_size_t, ctypes.c_size_t, COMPARE]
libc.bsearch.restype = ctypes.c_void_p
numbers = (ctypes.c_int * 6)(42, -7, 19, 0, 3, 11)
libc.qsort(numbers, 6, 4, compare)
assert list(numbers) == [-7, 0, 3, 11, 19, 42]
found = libc.bsearch(ctypes.byref(ctypes.c_int(19)), numbers, 6, 4, compare)
assert (found - ctypes.addressof(numbers)) // 4 == 4
assert libc.bsearch(ctypes.byref(ctypes.c_int(5)), numbers, 6, 4, compare) is None

libc.strtol.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtol.restype = ctypes.c_long
end = ctypes.c_char_p()
value = libc.strtol(b"0x1F rest", ctypes.byref(end), 16)
assert (value, end.value) == (31, b" rest")

buffer = ctypes.create_string_buffer(32)
length = libc.snprintf(buffer, 32, b"%s=%d (%.1f)", b"x", 5, ctypes.c_double(0.25))
assert (length, buffer.value) == (9, b"x=5 (0.2)")


class Tm(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in (
        "tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon", "tm_year",
        "tm_wday", "tm_yday", "tm_isdst")] + [
        ("tm_gmtoff", ctypes.c_long), ("tm_zone", ctypes.c_char_p)]


libc.localtime_r.argtypes = [ctypes.POINTER(ctypes.c_long), ctypes.POINTER(Tm)]
when = Tm()
libc.localtime_r(ctypes.byref(ctypes.c_long(86400 * 366 + 3600 + 2)), ctypes.byref(when))
assert (when.tm_year + 1900, when.tm_mon + 1, when.tm_mday) == (1971, 1, 2)
assert (when.tm_hour, when.tm_min, when.tm_sec, when.tm_wday) == (1, 0, 2, 6)
print(list(numbers), value, when.tm_year)
