'use strict';
// JavaScript functions that native code calls: for one call, or kept by
// the library and called later, between calls, on its own threads, served
// on the event loop.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withSession, fixtureLibrary, libcName, threaded } = require('./helpers');

const compare = (a, b) => (a > b) - (a < b);
const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a function for one call', () => withSession(async (s) => {
  const qsort = await s.library(libcName).declare(
    'void qsort(void *base, size_t n, size_t size, int (*cmp)(const int *a, const int *b))');
  const numbers = await s.alloc('int', 6, [5, -1, 3, 3, 0, 2]);
  assert.equal(await qsort(numbers, 6, 4, compare), null);
  assert.deepStrictEqual(await numbers.read(), new Int32Array([-1, 0, 2, 3, 3, 5]));
  // A typed array is sorted in place, its bytes copied in and back.
  const typed = new Int32Array([9, -9, 0]);
  await qsort(typed, 3, 4, compare);
  assert.deepStrictEqual(typed, new Int32Array([-9, 0, 9]));
}));

test('functions that call the session, and return later', { timeout: 20000 }, () => withSession(async (s) => {
  const apply = await s.library(fixtureLibrary).declare('int apply(int (*f)(int), int x)');
  // Each level asks the next before it answers.
  assert.equal(await apply(async (x) => (await apply((y) => y * 10, x + 1)) + 1, 5), 61);
  assert.equal(await apply(async (x) => { await later(20); return x * 3; }, 7), 21);
  // Calls made while a callback is answered, not awaited by it, are served too.
  const count = await s.library(fixtureLibrary).declare('int count_call(void)');
  let inside = null;
  assert.equal(await apply((x) => { inside = count(); return x; }, 4), 4);
  assert.equal(await inside, 1);
  // A callback that returns before what it started inside is done: its
  // return waits for that, whose own callback comes meanwhile.
  let started = null;
  const outer = (x) => {
    started = apply(async (y) => { await later(30); return y * 100; }, x);
    return x + 1;
  };
  assert.equal(await apply(outer, 2), 3);
  assert.equal(await started, 200);
}));

test('what a function throws fails the call', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const apply = await fixture.declare('int apply(int (*f)(int), int x)');
  const thrown = new RangeError('no such x');
  await assert.rejects(apply(() => { throw thrown; }, 5), (e) => e === thrown);
  await assert.rejects(apply(async () => { throw thrown; }, 5), (e) => e === thrown);
  // A value the result cannot take fails it as well.
  await assert.rejects(apply(() => 'text', 5), { name: 'TypeError' });
  assert.equal(await apply((x) => x + 1, 5), 6); // The session goes on.
  // null is the null function pointer.
  assert.equal(await (await fixture.declare('int pf_apply(int (*f)(int), int x)'))(null, 5), -1);
}));

test('functions called on other threads', { skip: !threaded && 'the emulator runs no threads' }, () => withSession(async (s) => {
  const sumFromThreads = await s.library(fixtureLibrary).declare('int sum_from_threads(int (*f)(int), int threads)');
  const seen = [];
  assert.equal(await sumFromThreads((i) => { seen.push(i); return i * 10; }, 8), 280);
  assert.deepStrictEqual(seen.sort(), [0, 1, 2, 3, 4, 5, 6, 7]);
}));

test('a lasting callback from a library thread, served while the event loop is otherwise idle',
  { skip: !threaded && 'the emulator runs no threads' }, () => withSession(async (s) => {
    const fixture = s.library(fixtureLibrary);
    const start = await fixture.declare('int start_timer(int (*f)(int), int ms)');
    const result = await fixture.declare('int timer_result(void)');
    let called;
    const done = new Promise((resolve) => { called = resolve; });
    const twice = await s.callback('int twice(int ms)', (ms) => { called(ms); return ms * 2; });
    assert.equal(typeof twice.address, 'bigint');
    assert.equal(await start(twice, 30), 0);
    // Nothing else keeps Node running, nor asks anything of the session.
    assert.equal(await done, 30);
    assert.equal(await result(), 60);
    // Called while a call waits for its answer.
    assert.equal(await start(twice, 1), 0);
    assert.equal(await result(), 2);
    await twice.free();
    await assert.rejects(start(twice, 1), { name: 'CallFailed', message: 'args 1: no callback is declared as "callback_1"' });
  }));

test('requests from a lasting callback run on its thread', { skip: !threaded && 'the emulator runs no threads' },
  () => withSession(async (s) => {
    // The library's thread holds its lock while it calls back, and what
    // the function asks for takes that lock.
    const fixture = s.library(fixtureLibrary);
    const start = await fixture.declare('int start_locked_timer(int (*f)(int), int ms)');
    const lockedCount = await fixture.declare('int locked_count(void)');
    const result = await fixture.declare('int timer_result(void)');
    const callback = await s.callback('int f(int ms)', async () => (await lockedCount()) + 100);
    assert.equal(await start(callback, 10), 0);
    await later(200);
    assert.equal(await result(), 101);
  }));

test('what a callback throws between calls is told', { skip: !threaded && 'the emulator runs no threads' }, async () => {
  const told = [];
  await withSession(async (s) => {
    const fixture = s.library(fixtureLibrary);
    const start = await fixture.declare('int start_timer(int (*f)(int), int ms)');
    const result = await fixture.declare('int timer_result(void)');
    const failing = await s.callback('int f(int ms)', () => { throw new RangeError('between'); });
    assert.equal(await start(failing, 1), 0);
    await later(200);
    assert.equal(await result(), 0); // The native code got a zero result.
  }, { callbackError: (error) => told.push(error) });
  assert.deepStrictEqual(told.map((e) => [e.name, e.message]), [['RangeError', 'between']]);
});

test('signatures that do not read', () => withSession(async (s) => {
  await assert.rejects(s.callback('int f(int); int g(int);', () => 0), { name: 'CallFailed', message: /one prototype/ });
  await assert.rejects(s.callback('int f(int, ...)', () => 0), { name: 'CallFailed', message: /cannot take/ });
}));

test('a lasting callback during many calls', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const apply = await fixture.declare('int apply(int (*f)(int), int x)');
  const count = await fixture.declare('int count_call(void)');
  const tenfold = await s.callback('int f(int x)', (x) => x * 10);
  assert.deepStrictEqual(await apply.map([[tenfold, 1], [tenfold, 2], [tenfold, 3]]), [10, 20, 30]);
  // Calls that call back, made at once, go one at a time, each its own.
  assert.deepStrictEqual(await Promise.all([1, 2, 3].map((x) => apply((y) => y + x, x))), [2, 4, 6]);
  assert.equal(await count(), 1);
}));
