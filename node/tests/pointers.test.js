'use strict';
// Pointers as C means them, from JavaScript: null is NULL everywhere,
// values are copied in (and what was given filled in place), Memory is
// passed as its address; errno of a function declared to read it.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { withSession, fixtureLibrary, libcName } = require('./helpers');

test('null is the null pointer everywhere', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  await s.struct('struct pf_record { int a; double b; }');
  const cases = [
    ['long pf_text_length(const char *s)', [null], -1n],
    ['int pf_fill_text(char *buf)', [null], -1],
    ['long pf_byte_sum(const unsigned char *b, size_t n)', [null, 0], -1n],
    ['int pf_bump_bytes(void *b, size_t n, int k)', [null, 0, 0], -1],
    ['long pf_double_ints(int *v, int n)', [null, 0], -1n],
    ['int pf_store_int(_Out_ int *out, int v)', [null, 0], -1],
    ['int pf_store_pointer(void **out, void *value)', [null, null], -1],
    ['int pf_apply(int (*f)(int), int x)', [null, 0], -1],
    ['double pf_record_bump(struct pf_record *r)', [null], -1],
  ];
  for (const [c, args, expected] of cases) {
    assert.deepStrictEqual(await (await fixture.declare(c))(...args), expected, c);
  }
  // An address is a BigInt: a number where one is taken is refused.
  const bump = await fixture.declare('int pf_bump_bytes(void *b, size_t n, int k)');
  await assert.rejects(bump(0, 0, 0), {
    name: 'TypeError',
    message: 'an address is a BigInt (or a Memory, a Callback, null), not a number',
  });
  // time(NULL) is the time, not a box of it.
  const now = await (await s.library(libcName).declare('long time(long *t)'))(null);
  assert.ok(Math.abs(Number(now) - Date.now() / 1000) < 5);
}));

test('values are copied in, and what was given filled in place', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const bump = await fixture.declare('int pf_bump_bytes(void *b, size_t n, int k)');
  const data = Buffer.from([1, 2, 3]);
  assert.deepStrictEqual(await bump(data, 3, 1), [3, Buffer.from([2, 3, 4])]);
  assert.deepStrictEqual(data, Buffer.from([2, 3, 4]));
  const Record = await s.struct('struct pf_record { int a; double b; }');
  const record = new Record({ a: 1, b: 3 });
  const recordBump = await fixture.declare('double pf_record_bump(struct pf_record *r)');
  const [sum, back] = await recordBump(record);
  assert.equal(sum, 4);
  assert.strictEqual(back, record);
  assert.deepStrictEqual({ ...record }, { a: 2, b: 1.5 });
  const doubled = await fixture.declare('long pf_double_ints(int *v, int n)');
  const list = [1, 2, 3];
  assert.deepStrictEqual(await doubled(list, 3), [6n, [2, 4, 6]]);
  assert.deepStrictEqual(list, [2, 4, 6]);
  const typed = new Int32Array([4, 5]);
  assert.deepStrictEqual(await doubled(typed, 2), [9n, new Int32Array([8, 10])]);
  assert.deepStrictEqual(typed, new Int32Array([8, 10]));
  // Memory is the caller's: passed as its address, no output of the call.
  const memory = await s.alloc('int', 2, [5, 6]);
  assert.equal(await doubled(memory, 2), 11n);
  assert.deepStrictEqual(await memory.read(), new Int32Array([10, 12]));
  const address = await fixture.declare('uintptr_t pf_address(const int *p)');
  assert.equal(await address(memory), memory.address);
  // A view of memory is passed as its address; a BigInt for a box of a
  // scalar is its value.
  assert.equal(await address(s.at(memory.address + 4n, 'int')), memory.address + 4n);
  // A box of a scalar left out is the function's own, reported.
  const store = await fixture.declare('int pf_store_int(_Out_ int *out, int v)');
  assert.deepStrictEqual(await store(undefined, 7), [0, 7]);
  assert.deepStrictEqual(await store(7), [0, 7]);
}));

test('bytes of a mebibyte', () => withSession(async (s) => {
  const data = crypto.randomBytes(1 << 20);
  const sha256 = await s.library('libcrypto.so.3').declare(
    'unsigned char *SHA256(const unsigned char *d, size_t n, unsigned char *md)').catch(() => null);
  if (sha256 === null) return; // No libcrypto here.
  const digest = Buffer.alloc(32);
  await sha256(data, data.length, digest);
  assert.deepStrictEqual(digest, crypto.createHash('sha256').update(data).digest());
}));

test('errno of each call declared to read it', () => withSession(async (s) => {
  const open = await s.library(libcName).declare('int open(const char *path, int flags)', { errno: true });
  const [missing, present] = await Promise.all([open('/nonexistent/libcall', 0), open('/dev/null', 0)]);
  assert.deepStrictEqual(missing, { value: -1, errno: 2 }); // ENOENT
  assert.equal(present.errno, 0); // Set to 0 before each call.
  assert.ok(present.value >= 0);
}));
