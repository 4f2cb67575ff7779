"""libm's functions, their results and output parameters, checked bit for
bit against Python's math module where it has the same function."""
import ctypes.util
import math

import libcall

with libcall.Session() as s:
    libm = s.library(ctypes.util.find_library("m"))
    cos = libm.declare("double cos(double x)")
    sqrt = libm.declare("double sqrt(double x)")
    frexp = libm.declare("double frexp(double x, _Out_ int *exponent)")
    modf = libm.declare("double modf(double x, _Out_ double *whole)")
    lgamma_r = libm.declare("double lgamma_r(double x, _Out_ int *sign)")
    values = [0.5, -2.25, 1e-300, 12345.678, math.inf]
    assert list(cos.map(values[:4])) == [math.cos(v) for v in values[:4]]
    assert [frexp(v) for v in values] == [math.frexp(v) for v in values]
    assert [sqrt(abs(v)) for v in values] == [math.sqrt(abs(v)) for v in values]
    assert modf(-2.25) == (-0.25, -2.0)
    value, sign = lgamma_r(-0.5)  # Python computes lgamma itself: close.
    assert math.isclose(value, math.lgamma(-0.5), rel_tol=1e-15) and sign == -1
    assert math.isnan(cos(math.inf))
    print(frexp(12345.678), modf(-2.25), lgamma_r(-0.5))
