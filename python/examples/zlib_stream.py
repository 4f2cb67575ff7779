"""zlib's deflate and inflate of 1 MiB through a z_stream held in the
session's memory, its fields set where zlib reads them."""
import ctypes.util
import random

import libcall

data = bytes(b"ACGT"[byte & 3] for byte in random.Random(7).randbytes(1 << 20))

with libcall.Session() as s:
    z = s.library(ctypes.util.find_library("z"))
    ZStream = s.struct(
        "struct z_stream_s { const unsigned char *next_in; unsigned int avail_in;"
        " unsigned long total_in; unsigned char *next_out; unsigned int avail_out;"
        " unsigned long total_out; const char *msg; void *state; void *zalloc;"
        " void *zfree; void *opaque; int data_type; unsigned long adler;"
        " unsigned long reserved; }")
    version = z.declare("const char *zlibVersion(void)")()
    deflate_init = z.declare("int deflateInit_(void *s, int level, const char *v, int size)")
    inflate_init = z.declare("int inflateInit_(void *s, const char *v, int size)")
    deflate = z.declare("int deflate(void *s, int flush)")
    inflate = z.declare("int inflate(void *s, int flush)")
    deflate_end = z.declare("int deflateEnd(void *s)")
    inflate_end = z.declare("int inflateEnd(void *s)")
    size = s.layout(ZStream)["size"]

    def run(init, step, end, source, room, *init_args):
        """One pass of a stream over `source`; what it wrote."""
        stream = s.alloc(ZStream)
        given, out = s.alloc("unsigned char", len(source), source), s.alloc("unsigned char", room)
        stream.write(ZStream(next_in=given, avail_in=len(source), next_out=out, avail_out=room))
        assert init(stream, *init_args, version, size) == 0
        assert step(stream, 4) == 1  # Z_FINISH ends the stream: Z_STREAM_END.
        written = stream.field("total_out").read()
        assert end(stream) == 0
        return bytes(out)[:written]

    packed = run(deflate_init, deflate, deflate_end, data, len(data) + 1024, 9)
    unpacked = run(inflate_init, inflate, inflate_end, packed, len(data))
    assert unpacked == data and len(packed) < len(data) // 3
    print(f"{len(data)} bytes deflated to {len(packed)}, inflated back")
