'use strict';
// A session's life: what ending tells, starting again, a free event loop,
// closing and killing in every state, where the program is found.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { libcall, program, withSession, fixtureLibrary, misbehavingLibrary, libcName } = require('./helpers');
const { findProgram } = require('../lib/program');

test('a crash rejects the pending calls with SessionEnded, and Node goes on', async () => {
  const s = await libcall.session({ program, stderr: null });
  const crash = await s.library(misbehavingLibrary).declare('void print_then_crash(void)');
  const count = await s.library(fixtureLibrary).declare('int count_call(void)');
  assert.equal(await count(), 1);
  // Sent together: the two before the crash are answered, the crash and
  // the call after it reject.
  const outcomes = await Promise.allSettled([count(), count(), crash(), count()]);
  assert.deepStrictEqual(outcomes.slice(0, 2).map((o) => o.value), [2, 3]);
  for (const { status, reason } of outcomes.slice(2)) {
    assert.equal(status, 'rejected');
    assert.ok(reason instanceof libcall.SessionEnded);
    assert.deepStrictEqual([reason.status, reason.signal, reason.restarted], [null, 'SIGSEGV', false]);
    assert.deepStrictEqual(reason.request, { call: crash.handle, args: [] });
  }
  await assert.rejects(count(), { name: 'SessionEnded', signal: 'SIGSEGV' });
  assert.deepStrictEqual(await s.close(), { status: null, signal: 'SIGSEGV' });
});

test('an exit tells its error document', () => withSession(async (s) => {
  const exitWith = await s.library(misbehavingLibrary).declare('int exit_with(int status)');
  const ended = await exitWith(3).catch((e) => e);
  assert.ok(ended instanceof libcall.SessionEnded);
  assert.deepStrictEqual([ended.status, ended.signal, ended.error],
    [1, null, 'the called code ended the process with status 3 before the response was written']);
  assert.deepStrictEqual(ended.request, { call: exitWith.handle, args: [3] });
}, { stderr: null }));

test('a crash in a map keeps the answers before it, and a restart goes on', () => withSession(async (s) => {
  const count = await s.library(fixtureLibrary).declare('int count_call(void)');
  const crashAfter = await s.library(misbehavingLibrary).declare('int crash_after(int calls)');
  const ended = await crashAfter.map([3, 3, 3, 3, 3]).catch((e) => e);
  assert.ok(ended instanceof libcall.SessionEnded);
  // The third call crashed: the two before it were answered.
  assert.deepStrictEqual(ended.answers, [0, 0]);
  assert.deepStrictEqual(ended.request.args, [3]);
  assert.ok(ended.restarted);
  // Started again, declarations made again: the functions go on, in a
  // process that starts afresh.
  assert.equal(await count(), 1);
  assert.deepStrictEqual(await crashAfter.map([3, 3]), [0, 0]);
}, { restart: true, stderr: null }));

test('memory and callbacks do not survive a restart', () => withSession(async (s) => {
  const crash = await s.library(misbehavingLibrary).declare('void print_then_crash(void)');
  const memory = await s.alloc('int', 1, [5]);
  const callback = await s.callback('int f(int x)', (x) => x);
  await assert.rejects(crash(), { name: 'SessionEnded', message: /did not survive/ });
  await assert.rejects(memory.read(), { name: 'LibcallError', message: /do not survive/ });
  const apply = await s.library(fixtureLibrary).declare('int apply(int (*f)(int), int x)');
  await assert.rejects(apply(callback, 1), { name: 'LibcallError', message: /do not survive/ });
  assert.equal(await apply((x) => x + 1, 1), 2);
}, { restart: true, stderr: null }));

test('a restart that cannot declare again names what it lost', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'libcall-'));
  const copy = path.join(folder, 'libgone.so');
  fs.copyFileSync(fixtureLibrary, copy);
  try {
    await withSession(async (s) => {
      const lost = await s.library(copy).declare('int count_call(void)');
      const crash = await s.library(misbehavingLibrary).declare('void print_then_crash(void)');
      fs.unlinkSync(copy);
      const ended = await crash().catch((e) => e);
      assert.ok(ended.restarted);
      assert.match(ended.error, /not declared again: int count_call\(void\)/);
      await assert.rejects(lost(), { name: 'SessionEnded', message: /could not be declared again/ });
    }, { restart: true, stderr: null });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('the event loop stays free during a long native call', () => withSession(async (s) => {
  const usleep = await s.library(libcName).declare('int usleep(unsigned int usec)');
  const started = performance.now();
  const call = usleep(1000000);
  const fired = await new Promise((resolve) => setTimeout(() => resolve(performance.now() - started), 10));
  assert.ok(fired < 20, `a 10 ms timer fired after ${fired} ms`);
  assert.equal(await call, 0);
  assert.ok(performance.now() - started >= 1000);
}));

test('closing ends a call still running, from its timeout; kill at once', async () => {
  const cases = [
    ['close', (s) => s.close({ timeout: 300 }), [250, 3000]],
    ['kill', (s) => s.kill(), [0, 1000]],
  ];
  for (const [name, end, [least, most]] of cases) {
    const s = await libcall.session({ program });
    const sleep = await s.library(libcName).declare('unsigned int sleep(unsigned int s)');
    const call = sleep(30).catch((e) => e);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const started = performance.now();
    assert.deepStrictEqual(await end(s), { status: null, signal: 'SIGKILL' }, name);
    const took = performance.now() - started;
    assert.ok(took >= least && took < most, `${name} took ${took} ms`);
    const ended = await call;
    assert.ok(ended instanceof libcall.SessionEnded, name);
    assert.equal(ended.signal, 'SIGKILL');
    assert.deepStrictEqual(await s.close(), { status: null, signal: 'SIGKILL' }); // Again, the same.
    await assert.rejects(sleep(1), { name: 'LibcallError', message: 'the session is closed' });
  }
});

test('closing a stopped process within its time', async () => {
  const s = await libcall.session({ program });
  process.kill(s.pid, 'SIGSTOP');
  const started = performance.now();
  assert.deepStrictEqual(await s.close({ timeout: 200 }), { status: null, signal: 'SIGKILL' });
  assert.ok(performance.now() - started < 2000);
});

test('closing is safe in every state', async () => {
  const s = await libcall.session({ program });
  assert.deepStrictEqual(await s.close(), { status: 0, signal: null });
  assert.deepStrictEqual(await s.close(), { status: 0, signal: null });
  await assert.rejects(s.layout('int'), { name: 'LibcallError', message: 'the session is closed' });
  if (typeof Symbol.asyncDispose === 'symbol') {
    const disposed = await libcall.session({ program });
    await disposed[Symbol.asyncDispose]();
    await assert.rejects(disposed.layout('int'), { message: 'the session is closed' });
  }
});

test('the process is out of the terminal\'s reach', { skip: !fs.existsSync('/proc/self/stat') && 'no /proc' },
  () => withSession(async (s) => {
    // Fields after the command's name: state, ppid, pgrp, session.
    const fields = (pid) => fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    const [, , group, session] = fields(s.pid);
    assert.deepStrictEqual([Number(group), Number(session)], [s.pid, s.pid]);
    assert.notEqual(Number(fields(process.pid)[3]), s.pid);
  }));

test('standard error to a stream, and its error document kept', async () => {
  const chunks = [];
  const sink = { write: (chunk) => chunks.push(Buffer.from(chunk)) };
  await withSession(async (s) => {
    const partial = await s.library(misbehavingLibrary).declare('int print_partial(void)');
    for (let i = 0; i < 3; i++) assert.equal(await partial(), 7);
  }, { stderr: sink });
  assert.ok(Buffer.concat(chunks).length > 0);
});

test('where the program is looked for, and what not finding it says', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'libcall-'));
  const executable = (name) => {
    const file = path.join(folder, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '#!/bin/sh\n', { mode: 0o755 });
    return file;
  };
  const saved = { PATH: process.env.PATH, LIBCALL: process.env.LIBCALL };
  try {
    const given = executable('given');
    const fromEnvironment = executable('environment');
    const installed = executable('installed');
    const onPath = executable('bin/libcall');
    process.env.PATH = path.dirname(onPath);
    process.env.LIBCALL = fromEnvironment;
    const cases = [
      [given, {}, [given]],
      [['qemu', given], {}, ['qemu', given]],
      [undefined, { installed }, [fromEnvironment]],
    ];
    for (const [asked, options, expected] of cases) assert.deepStrictEqual(findProgram(asked, options), expected);
    delete process.env.LIBCALL;
    assert.deepStrictEqual(findProgram(undefined, { installed }), [installed]);
    assert.deepStrictEqual(findProgram(undefined, { installed: null }), [onPath]);
    process.env.PATH = folder + '/nothing';
    process.env.LIBCALL = path.join(folder, 'missing');
    assert.throws(() => findProgram(undefined, { installed: path.join(folder, 'gone') }), {
      name: 'ProgramNotFound',
      message: `libcall was not found; looked at LIBCALL=${JSON.stringify(path.join(folder, 'missing'))} ` +
        `(not an executable file), then ${JSON.stringify(path.join(folder, 'gone'))}, where it was ` +
        'installed with this package (not there now), then PATH (no libcall on it). ' +
        'Pass session({ program: PATH }), or set LIBCALL.',
    });
    await assert.rejects(libcall.session({ program: path.join(folder, 'missing') }),
      { name: 'ProgramNotFound', message: /is not an executable file/ });
    await assert.rejects(libcall.session({ program: ['no-such-program-of-libcall'] }), { name: 'ProgramNotFound' });
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key]; else process.env[key] = value;
    }
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a call past its time limit ends the process, and a restart goes on', async () => {
  const cases = [
    ['the session\'s timeout', { timeout: 0.3 }, {}],
    ['the function\'s timeout', {}, { timeout: 0.3 }],
  ];
  for (const [name, options, declared] of cases) {
    await withSession(async (s) => {
      const sleep = await s.library(libcName).declare('unsigned int sleep(unsigned int s)', declared);
      const started = performance.now();
      const ended = await sleep(5).catch((e) => e);
      assert.ok(ended instanceof libcall.SessionEnded, name);
      assert.deepStrictEqual([ended.status, ended.signal, ended.error, ended.restarted],
        [3, null, 'the call ran past its time limit of 0.3 s', true], name);
      assert.ok(performance.now() - started < 3000, name);
      assert.equal(await sleep(0), 0, name);
    }, { restart: true, ...options });
  }
  await assert.rejects(libcall.session({ program, timeout: -1 }), { name: 'TypeError' });
  await assert.rejects(libcall.session({ program, timout: 1 }), { name: 'TypeError', message: 'session() has no option "timout"' });
});

test('limits reach the process', async () => {
  const SC_OPEN_MAX = 4; // Linux's.
  if (process.platform === 'linux') {
    await withSession(async (s) => {
      const sysconf = await s.library(libcName).declare('long sysconf(int name)');
      assert.equal(await sysconf(SC_OPEN_MAX), 64n);
    }, { ulimit: { files: 64 } });
  }
  await assert.rejects(libcall.session({ program, ulimit: { disk: 1 } }), { name: 'TypeError', message: /no limit "disk"/ });
});

test('a sandbox reaches the process', async (t) => {
  const opened = (options) => withSession(async (s) => {
    const open = await s.library(libcName).declare('int open(const char *path, int flags)');
    return open('/etc/passwd', 0);
  }, options);
  assert.ok(await opened({}) >= 0);
  const folders = ['/lib', '/lib64', '/usr/lib', path.dirname(fixtureLibrary)].filter((f) => fs.existsSync(f));
  const sandboxed = await opened({ sandbox: { read: folders, write: [] } }).catch((e) => e);
  if (sandboxed instanceof libcall.SessionEnded && /the sandbox cannot restrict/.test(sandboxed.error)) {
    t.skip(sandboxed.error); // Where the kernel (or an emulator) has no way to.
    return;
  }
  assert.equal(sandboxed, -1);
});
