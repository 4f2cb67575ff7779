'use strict';
// Memory that the session holds, and memory native code owns, reached by address.
const test = require('node:test');
const assert = require('node:assert/strict');
const { libcall, withSession, libcName } = require('./helpers');

test('alloc, read, write, free', () => withSession(async (s) => {
  const cases = [
    // [dataType, count, value given, read back]
    ['unsigned char', 8, Buffer.from('bytes'), Buffer.from('bytes\0\0\0')],
    ['char', 8, Buffer.from('ab\0cd'), Buffer.from('ab\0cd\0\0\0')],
    ['int', 3, [5, -6], new Int32Array([5, -6, 0])],
    ['double', null, 2.5, 2.5],
    ['unsigned long', 2, undefined, new BigUint64Array([0n, 0n])],
    ['long long', 2, [-1n, 2n ** 62n], new BigInt64Array([-1n, 2n ** 62n])],
    ['float', 2, new Float32Array([0.1, 3]), new Float32Array([0.1, 3])],
    ['bool', 2, [true], [true, false]],
    ['__int128', 2, [-(2n ** 127n), 2n ** 127n - 1n], [-(2n ** 127n), 2n ** 127n - 1n]],
    ['unsigned __int128', null, 2n ** 128n - 1n, 2n ** 128n - 1n],
    ['uint64_t', null, 2n ** 64n - 1n, 2n ** 64n - 1n],
    ['double _Complex', null, [1.5, -2], [1.5, -2]],
  ];
  for (const [dataType, count, value, expected] of cases) {
    const memory = await s.alloc(dataType, count, value);
    assert.deepStrictEqual(await memory.read(), expected, dataType);
    await memory.free();
    await memory.free(); // Twice is nothing more.
    assert.ok(memory.freed);
    await assert.rejects(memory.read(), { name: 'LibcallError', message: /was freed/ });
  }
}));

test('texts and raw bytes', () => withSession(async (s) => {
  const text = await s.alloc('char', 16, '42 apples');
  assert.equal(await text.readText(), '42 apples');
  await text.write('plums');
  assert.equal(await text.readText(), 'plums');
  assert.deepStrictEqual(await text.bytes(), Buffer.concat([Buffer.from('plums'), Buffer.alloc(11)]));
  assert.equal(await text.size(), 16);
  // Bytes past a mebibyte are read and written a mebibyte a request.
  const big = Buffer.alloc((1 << 20) + 5).map((_, i) => (i * 31) % 251);
  const room = await s.alloc('unsigned char', big.length, big);
  assert.deepStrictEqual(await room.read(), big);
}));

test('addresses and views', () => withSession(async (s) => {
  const text = await s.alloc('char', 16, '42 apples');
  const strtol = await s.library(libcName).declare('long strtol(const void *s, _Out_ unsigned long *end, int base)');
  const [value, end] = await strtol(text, 10);
  assert.deepStrictEqual([value, end - text.address], [42n, 2n]);
  const rest = s.at(end, 'char');
  assert.equal(await rest.readText(), ' apples');
  await assert.rejects(rest.free(), { message: /not the session's to free/ });
}));

test('structures in memory', () => withSession(async (s) => {
  const Timespec = await s.struct('struct timespec { long tv_sec; long tv_nsec; }');
  const memory = await s.alloc(Timespec, null, new Timespec({ tv_sec: 3n, tv_nsec: 4 }));
  assert.deepStrictEqual(await memory.read(), new Timespec({ tv_sec: 3n, tv_nsec: 4n }));
  await (await memory.field('tv_nsec')).write(9);
  assert.equal(await (await memory.field('tv_nsec')).read(), 9n);
  assert.deepStrictEqual(await s.layout(Timespec), {
    size: 16, align: 8,
    fields: [{ name: 'tv_sec', offset: 0, size: 8 }, { name: 'tv_nsec', offset: 8, size: 8 }],
  });
  await assert.rejects(memory.field('tv_usec'), { name: 'LibcallError' });
}));

test('faults', () => withSession(async (s) => {
  await assert.rejects(s.alloc('doubel', 1), { name: 'CallFailed', message: /unknown type/ });
  const memory = await s.alloc('int', 2);
  await assert.rejects(s.at(memory.address, 'int', 3).read(), { name: 'CallFailed', message: /run past the end/ });
  assert.ok(libcall.CallFailed.prototype instanceof libcall.LibcallError);
}));
