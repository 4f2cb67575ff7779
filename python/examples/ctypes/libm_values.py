"""The same job as ../libm_values.py, with ctypes, in process."""
import ctypes
import ctypes.util
import math

libm = ctypes.CDLL(ctypes.util.find_library("m"))
for name, args in (("cos", [ctypes.c_double]), ("sqrt", [ctypes.c_double]),
                   ("frexp", [ctypes.c_double, ctypes.POINTER(ctypes.c_int)]),
                   ("modf", [ctypes.c_double, ctypes.POINTER(ctypes.c_double)]),
                   ("lgamma_r", [ctypes.c_double, ctypes.POINTER(ctypes.c_int)])):
    getattr(libm, name).argtypes, getattr(libm, name).restype = args, ctypes.c_double


def with_output(function, x, kind):
    output = kind()
    return function(x, ctypes.byref(output)), output.value


values = [0.5, -2.25, 1e-300, 12345.678, math.inf]
assert [libm.cos(v) for v in values[:4]] == [math.cos(v) for v in values[:4]]
assert [with_output(libm.frexp, v, ctypes.c_int) for v in values] == [
    math.frexp(v) for v in values]
assert [libm.sqrt(abs(v)) for v in values] == [math.sqrt(abs(v)) for v in values]
assert with_output(libm.modf, -2.25, ctypes.c_double) == (-0.25, -2.0)
value, sign = with_output(libm.lgamma_r, -0.5, ctypes.c_int)  # Python computes lgamma itself: close.
assert math.isclose(value, math.lgamma(-0.5), rel_tol=1e-15) and sign == -1
assert math.isnan(libm.cos(math.inf))
print(with_output(libm.frexp, 12345.678, ctypes.c_int),
      with_output(libm.modf, -2.25, ctypes.c_double),
      with_output(libm.lgamma_r, -0.5, ctypes.c_int))
