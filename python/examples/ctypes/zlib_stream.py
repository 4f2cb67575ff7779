"""The same job as ../zlib_stream.py, with ctypes, in process."""
import ctypes
import ctypes.util
import random

data = bytes(b"ACGT"[byte & 3] for byte in random.Random(7).randbytes(1 << 20))
z = ctypes.CDLL(ctypes.util.find_library("z"))


class ZStream(ctypes.Structure):
    _fields_ = [("next_in", ctypes.c_void_p), ("avail_in", ctypes.c_uint),
                ("total_in", ctypes.c_ulong), ("next_out", ctypes.c_void_p),
                ("avail_out", ctypes.c_uint), ("total_out", ctypes.c_ulong),
                ("msg", ctypes.c_char_p), ("state", ctypes.c_void_p),
                ("zalloc", ctypes.c_void_p), ("zfree", ctypes.c_void_p),
                ("opaque", ctypes.c_void_p), ("data_type", ctypes.c_int),
                ("adler", ctypes.c_ulong), ("reserved", ctypes.c_ulong)]


z.zlibVersion.restype = ctypes.c_char_p
version = z.zlibVersion()
stream_pointer = ctypes.POINTER(ZStream)
z.deflateInit_.argtypes = [stream_pointer, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
z.inflateInit_.argtypes = [stream_pointer, ctypes.c_char_p, ctypes.c_int]
for name in ("deflate", "inflate"):
    getattr(z, name).argtypes = [stream_pointer, ctypes.c_int]
for name in ("deflateEnd", "inflateEnd"):
    getattr(z, name).argtypes = [stream_pointer]


def run(init, step, end, source, room, *init_args):
    """One pass of a stream over `source`; what it wrote."""
    given = ctypes.create_string_buffer(source, len(source))
    out = ctypes.create_string_buffer(room)
    stream = ZStream(next_in=ctypes.cast(given, ctypes.c_void_p), avail_in=len(source),
                     next_out=ctypes.cast(out, ctypes.c_void_p), avail_out=room)
    assert init(ctypes.byref(stream), *init_args, version, ctypes.sizeof(ZStream)) == 0
    assert step(ctypes.byref(stream), 4) == 1  # Z_FINISH ends the stream: Z_STREAM_END.
    written = stream.total_out
    assert end(ctypes.byref(stream)) == 0
    return out.raw[:written]


packed = run(z.deflateInit_, z.deflate, z.deflateEnd, data, len(data) + 1024, 9)
unpacked = run(z.inflateInit_, z.inflate, z.inflateEnd, packed, len(data))
assert unpacked == data and len(packed) < len(data) // 3
print(f"{len(data)} bytes deflated to {len(packed)}, inflated back")
