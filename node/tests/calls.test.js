'use strict';
// Declared functions called with JavaScript values: results and outputs,
// exact integers, texts and bytes, structures, variadic calls, many calls
// at once, and the faults of each.
const test = require('node:test');
const assert = require('node:assert/strict');
const { libcall, withSession, fixtureLibrary, whichLibraries, libcName, libmName } = require('./helpers');

test('results and outputs', () => withSession(async (s) => {
  const libm = s.library(libmName);
  const fixture = s.library(fixtureLibrary);
  const [whichA, whichB] = await Promise.all(whichLibraries.map((p) => s.library(p).declare('int which(void)')));
  const frexp = await libm.declare('double frexp(double x, _Out_ int *exp)');
  const add = await fixture.declare('int add_and_store(int a, int b, int *sum)');
  const floatHalf = await fixture.declare('float float_half(float x)');
  const cases = [
    // One name in two libraries: each library's own function.
    [whichA, [], 1],
    [whichB, [], 2],
    [await libm.declare('double cos(double x)'), [0.5], 0.8775825618903728],
    [frexp, [8], [0.5, 4]],
    [frexp, [0.375], [0.75, -1]],
    [add, [6, 7, 0], [42, 13]],
    [await libm.declare('double copysign(double x, double y)'), [Infinity, -1], -Infinity],
    [await libm.declare('double copysign(double x, double y)'), [0, -0], -0],
    [await fixture.declare('int bool_to_int(bool b)'), [true], 7],
    // A number narrowed as C narrows a double: 2 + 2**-23 lies halfway
    // between two floats, ties to even 2, though its shortest text read as
    // a float would round up.
    [floatHalf, [2 + 2 ** -23], 1],
    [floatHalf, [1e39], Infinity],
    [await fixture.declare('void do_nothing(void)'), [], null],
    // 64-bit integers are BigInt, exact: no double on the way.
    [await fixture.declare('uint64_t wide_value(void)'), [], 0x8000000180008081n],
    [await fixture.declare('uint64_t wide_low_zero(void)'), [], 0xFFFFFFFFFFFFFF00n],
    [await s.library(libcName).declare('long long llabs(long long x)'), [-(2n ** 62n) - 3n], 2n ** 62n + 3n],
    [await s.library(libcName).declare('unsigned long long strtoull(const char *s, char **end, int base)'),
      ['18446744073709551615', null, 10], 18446744073709551615n],
    [await s.library(libcName).declare('long labs(long x)'), [-5], 5n],
    // -0 is an integer's zero; a double's keeps its sign.
    [await s.library(libcName).declare('int abs(int j)'), [-0], 0],
  ];
  for (const [fn, args, expected] of cases) {
    assert.deepStrictEqual(await fn(...args), expected, `${fn.name}(${args})`);
  }
  assert.ok(Number.isNaN(await (await fixture.declare('double nan_result(void)'))()));
}));

test('texts keep every byte', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const length = await fixture.declare('unsigned long long text_length(const char *s)');
  const reverse = await fixture.declare('void reverse_text(char *text)');
  assert.equal(await length('h\u00e9llo'), 6n);
  // Bytes that are not UTF-8 go as they are, and come back as the lone
  // surrogates U+DC80..U+DCFF that stand for them.
  assert.equal(await length(Buffer.from([0xff, 0xfe])), 2n);
  assert.deepStrictEqual(await reverse('abc'), [null, 'cba']);
  const buffer = Buffer.from([0x61, 0xe9, 0x62]);
  assert.deepStrictEqual(await reverse(buffer), [null, 'b\udce9a']);
  assert.deepStrictEqual(buffer, Buffer.from([0x62, 0xe9, 0x61])); // Filled in place.
  await assert.rejects(length(2.5), { name: 'TypeError', message: 'a text is a string or a Buffer, not a number' });
}));

test('bytes travel as bytes', () => withSession(async (s) => {
  const reverse = await s.library(fixtureLibrary).declare('void reverse_bytes(unsigned char data[], size_t n)');
  const data = Buffer.alloc(1024, 0).map((_, i) => i % 256);
  const given = Buffer.from(data);
  const [, back] = await reverse(given, given.length);
  assert.deepStrictEqual(back, Buffer.from(data).reverse());
  assert.strictEqual(back, given); // The Buffer given, filled in place.
  assert.equal(reverse.params[0].encoding, 'base64');
  // A typed array passes its bytes, and is filled in place.
  const words = new Uint16Array([0x0102, 0x0304]);
  const before = [...new Uint8Array(words.buffer)];
  await reverse(words, 4);
  assert.deepStrictEqual([...new Uint8Array(words.buffer)], before.reverse());
}));

test('structures', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const Mixed = await s.struct('struct mixed { int i; double d; }');
  const mixedNext = await fixture.declare('struct mixed mixed_next(struct mixed m)');
  assert.deepStrictEqual(await mixedNext(new Mixed({ i: 4, d: 2.5 })), new Mixed({ i: 5, d: 5 }));
  assert.deepStrictEqual(await mixedNext({ i: 4 }), new Mixed({ i: 5, d: 0 })); // A field left zero.
  // An int then a float share one eightbyte, which x86-64 passes in an
  // integer register.
  const IF = await s.struct('struct i_f { int a; float b; }');
  const abiIF = await fixture.declare('double abi_i_f(struct i_f a, double x, struct i_f b)');
  assert.equal(await abiIF(new IF({ a: 40, b: 2.5 }), 0.5, { a: 3, b: 0.25 }), 44.125);
  const DivT = await s.struct('typedef struct { int quot; int rem; } div_t');
  const div = await s.library(libcName).declare('div_t div(int n, int d)');
  const answer = await div(7, -2);
  assert.ok(answer instanceof DivT);
  assert.deepStrictEqual({ ...answer }, { quot: -3, rem: 1 });
  assert.equal(DivT.name, 'div_t');
  assert.throws(() => new DivT({ q: 1 }), { name: 'TypeError', message: 'div_t has no field "q"' });
  await assert.rejects(mixedNext({ i: 1, e: 2 }), { message: 'mixed has no field "e"' });
}));

test('variadic arguments by their JavaScript type', () => withSession(async (s) => {
  const snprintf = await s.library(libcName).declare('int snprintf(char *buf, size_t n, const char *format, ...)');
  assert.deepStrictEqual(
    await snprintf(Buffer.alloc(32), 32, '%d %.2f %s %lld|%g', 42, 2.5, 'x', 2n ** 40n,
      { data_type: 'double', is_pointer: false, value: 2 }),
    [25, '42 2.50 x 1099511627776|2']);
  await assert.rejects(snprintf(Buffer.alloc(8), 8, '%p', {}), { name: 'TypeError' });
}));

test('faults', () => withSession(async (s) => {
  const libm = s.library(libmName);
  const cos = await libm.declare('double cos(double x)');
  const cases = [
    [() => cos('x'), { name: 'CallFailed', message: 'args 1: cannot convert "x" to double: the text is no exact double', place: 'args 1', argument: 1 }],
    [() => libm.declare('doubel cos(double x)'), { name: 'CallFailed', place: 'c: 1:1' }],
    [() => libm.declare('double no_such_function(double x)'), { name: 'CallFailed', message: /undefined symbol/ }],
    [() => cos(1, 2), { name: 'TypeError', message: 'cos() takes 1 arguments (its outputs may be left out), not 2' }],
    [() => cos({}), { name: 'TypeError' }],
  ];
  for (const [make, expected] of cases) await assert.rejects(make(), expected);
  // An exact text is a double's every bit; the session goes on.
  assert.equal(await cos('0x0p+0'), 1);
  assert.ok((await cos('x').catch((e) => e)) instanceof libcall.LibcallError);
}));

test('many calls at once are sent ahead, each answer its own', () => withSession(async (s) => {
  const cos = await s.library(libmName).declare('double cos(double x)');
  const values = Array.from({ length: 5000 }, (_, i) => i / 1000);
  const one = [];
  for (const v of values.slice(0, 50)) one.push(await cos(v));
  const all = await Promise.all(values.map((v) => cos(v)));
  assert.deepStrictEqual(all.slice(0, 50), one);
  assert.deepStrictEqual(await cos.map(values), all);
  assert.equal(all[1000], Math.cos(1));
  const add = await s.library(fixtureLibrary).declare('int add_and_store(int a, int b, _Out_ int *sum)');
  assert.deepStrictEqual(await add.map([[1, 2], [3, 4]]), [[2, 3], [12, 7]]);
  // A fault rejects where its outcome would be; the others are answered.
  const outcomes = await Promise.allSettled([cos(0), cos('x'), cos(0)]);
  assert.deepStrictEqual(outcomes.map((o) => o.status), ['fulfilled', 'rejected', 'fulfilled']);
  await assert.rejects(cos.map([0, 'x', 1]), { place: 'args 1' });
}));

test('a line too long is refused before it is sent', () => withSession(async (s) => {
  const length = await s.library(fixtureLibrary).declare('unsigned long long text_length(const char *s)');
  await assert.rejects(length('x'.repeat(65 << 20)), { name: 'CallFailed', message: 'the request line is longer than 67108864 bytes' });
  assert.equal(await length('x'), 1n);
}));
