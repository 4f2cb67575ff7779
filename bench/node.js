'use strict';
// Calls per second from Node.js: the libcall package (one declared call at
// a time, many at once with Promise.all, and callbacks of a qsort with a
// JavaScript comparator), and how late a 10 ms timer fires during a 1 s
// native call; beside koffi, an in-process FFI, where it installs from the
// npm registry into a scratch folder (never a dependency of the package).
// Each figure is the median of five rounds taken in turn.
//     node bench/node.js PROGRAM LIBC [SCRATCH]
//     (SCRATCH: where koffi is installed, os.tmpdir()/libcall-bench-koffi)
const childProcess = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const libcall = require('../node');

const [program, libcName, scratch = path.join(os.tmpdir(), 'libcall-bench-koffi')] =
  process.argv.slice(2);
if (!program || !libcName) {
  console.error('usage: node bench/node.js PROGRAM LIBC [SCRATCH]');
  process.exit(2);
}
const CALLS = 20000;
const PIPELINED = 100000;
let seed = 1;
const VALUES = Array.from({ length: 10000 }, () => {
  seed = (seed * 48271) % 2147483647;
  return (seed % 2000001) - 1000000;
});
const sorted = [...VALUES].sort((a, b) => a - b);
const compare = (a, b) => { compare.count++; return (a > b) - (a < b); };

const rate = (count, started) => count / ((performance.now() - started) / 1000);

function koffiOrNull() {
  const load = () => require(require.resolve('koffi', { paths: [scratch] }));
  try {
    return load();
  } catch {
    const done = childProcess.spawnSync('npm', ['install', '--no-audit', '--no-fund', '--prefix', scratch, 'koffi'],
      { stdio: 'ignore', timeout: 300000 });
    if (done.status !== 0) return null;
    try { return load(); } catch { return null; }
  }
}

/** How late a 10 ms timer fires while `call()` runs a 1 s native call. */
async function timerDuring(call) {
  const started = performance.now();
  let fired = null;
  setTimeout(() => { fired = performance.now() - started; }, 10);
  await call();
  await new Promise((resolve) => setImmediate(resolve));
  return fired;
}

async function libcallRound(s) {
  const libc = s.library(libcName);
  const abs = await libc.declare('int abs(int)');
  let started = performance.now();
  for (let i = 0; i < CALLS; i++) await abs(-5);
  const one = rate(CALLS, started);
  started = performance.now();
  const calls = new Array(PIPELINED);
  for (let i = 0; i < PIPELINED; i++) calls[i] = abs(-5);
  const answers = await Promise.all(calls);
  const pipelined = rate(PIPELINED, started);
  if (answers.some((a) => a !== 5)) throw new Error('abs answered wrong');
  const qsort = await libc.declare('void qsort(void *b, size_t n, size_t size, int (*cmp)(const int *, const int *))');
  const numbers = await s.alloc('int', VALUES.length, VALUES);
  compare.count = 0;
  started = performance.now();
  await qsort(numbers, VALUES.length, 4, compare);
  const callbacks = rate(compare.count, started);
  if (String(await numbers.read()) !== String(sorted)) throw new Error('qsort sorted wrong');
  await numbers.free();
  const usleep = await libc.declare('int usleep(unsigned int usec)');
  const timer = await timerDuring(() => usleep(1000000));
  return [one, pipelined, callbacks, timer];
}

async function koffiRound(koffi, lib) {
  const abs = lib.func('int abs(int)');
  let started = performance.now();
  for (let i = 0; i < CALLS * 10; i++) abs(-5);
  const one = rate(CALLS * 10, started);
  started = performance.now();
  for (let i = 0; i < CALLS; i++) await new Promise((resolve) => abs.async(-5, (e, v) => resolve(v)));
  const asynchronous = rate(CALLS, started);
  const Compare = koffiRound.proto || (koffiRound.proto = koffi.proto('int Compare(const int *a, const int *b)'));
  const qsort = lib.func('void qsort(void *base, size_t n, size_t size, Compare *cmp)');
  const numbers = Int32Array.from(VALUES);
  compare.count = 0;
  started = performance.now();
  qsort(numbers, numbers.length, 4, (a, b) => compare(koffi.decode(a, 'int'), koffi.decode(b, 'int')));
  const callbacks = rate(compare.count, started);
  if (String([...numbers]) !== String(sorted)) throw new Error('koffi qsort sorted wrong');
  const usleep = lib.func('int usleep(unsigned int usec)');
  const timer = await timerDuring(() => new Promise((resolve) => usleep.async(1000000, resolve)));
  const blocked = await timerDuring(async () => usleep(1000000));
  return [one, asynchronous, callbacks, timer, blocked];
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const number = (v) => (v === null || v === undefined ? '' : Math.round(v).toLocaleString('en-US'));

(async () => {
  const koffi = koffiOrNull();
  const lib = koffi !== null ? koffi.load(libcName) : null;
  const s = await libcall.session({ program });
  const rounds = { libcall: [], koffi: [] };
  for (let i = 0; i < 5; i++) {
    rounds.libcall.push(await libcallRound(s));
    if (koffi !== null) rounds.koffi.push(await koffiRound(koffi, lib));
  }
  await s.close();
  const column = (way, index) => median(rounds[way].map((r) => r[index]));
  console.log('| way | calls one at a time | many calls at once | callbacks (qsort of 10,000 ints) | a 10 ms timer during a 1 s call fired after, ms |');
  console.log('|---|---:|---:|---:|---:|');
  console.log(`| libcall package (await each; Promise.all of ${PIPELINED.toLocaleString('en-US')}) | ${number(column('libcall', 0))} | ` +
    `${number(column('libcall', 1))} | ${number(column('libcall', 2))} | ${column('libcall', 3).toFixed(1)} |`);
  if (koffi !== null) {
    console.log(`| koffi ${koffi.version}, in process, called synchronously | ${number(column('koffi', 0))} | | ` +
      `${number(column('koffi', 2))} | ${column('koffi', 4).toFixed(1)} |`);
    console.log(`| koffi, its async calls (await each) | ${number(column('koffi', 1))} | | | ${column('koffi', 3).toFixed(1)} |`);
  } else {
    console.log('| koffi | (not installed: no npm registry here) | | | |');
  }
  const targets = [[0, 50000, 'one call at a time'], [1, 400000, 'many calls at once'], [2, 40000, 'callbacks']];
  console.log();
  for (const [index, target, what] of targets) {
    console.log(`- ${what}: ${number(column('libcall', index))} a second (target ${number(target)})`);
  }
  console.log(`- the timer: ${column('libcall', 3).toFixed(1)} ms (target: within 20)`);
})();
