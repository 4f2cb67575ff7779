'use strict';
// zlib's deflate and inflate of 1 MiB through a z_stream held in the
// session's memory, its fields set where zlib reads them; checked against
// Node's own zlib.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const libcall = require('..');

// A mebibyte of ACGT from a small generator of its own (xorshift).
let seed = 7;
const next = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return seed >>> 0; };
const data = Buffer.alloc(1 << 20).map(() => 'ACGT'.charCodeAt(next() & 3));

(async () => {
  const s = await libcall.session();
  const z = s.library('libz.so.1');
  const ZStream = await s.struct('struct z_stream_s { const unsigned char *next_in; ' +
    'unsigned int avail_in; unsigned long total_in; unsigned char *next_out; unsigned int avail_out; ' +
    'unsigned long total_out; const char *msg; void *state; void *zalloc; void *zfree; void *opaque; ' +
    'int data_type; unsigned long adler; unsigned long reserved; }');
  const version = await (await z.declare('const char *zlibVersion(void)'))();
  const deflateInit = await z.declare('int deflateInit_(void *s, int level, const char *v, int size)');
  const inflateInit = await z.declare('int inflateInit_(void *s, const char *v, int size)');
  const deflate = await z.declare('int deflate(void *s, int flush)');
  const inflate = await z.declare('int inflate(void *s, int flush)');
  const deflateEnd = await z.declare('int deflateEnd(void *s)');
  const inflateEnd = await z.declare('int inflateEnd(void *s)');
  const { size } = await s.layout(ZStream);

  // One pass of a stream over `source`; what it wrote.
  async function run(init, step, end, source, room, ...initArgs) {
    const stream = await s.alloc(ZStream);
    const given = await s.alloc('unsigned char', source.length, source);
    const out = await s.alloc('unsigned char', room);
    await stream.write(new ZStream({ next_in: given, avail_in: source.length, next_out: out, avail_out: room }));
    assert.equal(await init(stream, ...initArgs, version, size), 0);
    assert.equal(await step(stream, 4), 1); // Z_FINISH ends the stream: Z_STREAM_END.
    const written = await (await stream.field('total_out')).read();
    assert.equal(await end(stream), 0);
    return (await out.read()).subarray(0, Number(written));
  }

  const packed = await run(deflateInit, deflate, deflateEnd, data, data.length + 1024, 9);
  const unpacked = await run(inflateInit, inflate, inflateEnd, packed, data.length);
  assert.ok(unpacked.equals(data) && packed.length < data.length / 3);
  assert.ok(zlib.inflateSync(packed).equals(data));
  await s.close();
  console.log(`${data.length} bytes deflated to ${packed.length}, inflated back`);
})();
