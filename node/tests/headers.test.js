'use strict';
// Whole headers and C texts declared at once: a Header's functions,
// constants, aliases and structure classes, what it passes over, its
// faults, and a restart that declares it again; then zlib and SQLite
// declared from their own headers through the system's preprocessor.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {
  libcall, program, fixtureLibrary, libmName, libzName, libsqliteName, withSession, noHeader,
} = require('./helpers');

/** A folder of its own holding `files` ({name: text}), removed after the test. */
function folderWith(t, files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'libcall-headers-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text);
  return folder;
}

// Declarations of the fixture library's functions, with what a header
// holds beside them: macros, enumerations, a typedef of a structure, an
// anonymous union, an asm label, an alias, a variable, an inline function.
const FIXTURE_TEXT = `
#define SCALE (1 << 4)
#define GREETING "hi"
#define NEAR_LIMIT 0x1FFFFFFFFFFFFF
#define PAST_LIMIT 0x20000000000001
#define ALL_ONES 0xffffffffffffffffULL
#define add_then_store add_and_store
enum mode { MODE_OFF, MODE_ON = SCALE + 1, MODE_BACK = -1 };
struct mixed { int i; double d; };
typedef struct mixed mixed_t;
struct tagged { int kind; union { int i; float f; }; };
mixed_t mixed_next(mixed_t m);
__attribute__((__nothrow__)) int add_and_store(int a, int b, int *sum);
extern int bool_to_int(_Bool b) __asm__("" "bool_to_int");
int count_call(void);
int not_in_the_fixture(int);
extern int a_variable;
static inline int twice(int x) { return 2 * x; }
`;

test('a C text declares its functions, constants, aliases and structures', () => withSession(async (s) => {
  const lib = await s.library(fixtureLibrary).cdef(FIXTURE_TEXT);
  assert.ok(lib instanceof libcall.Header);
  assert.deepStrictEqual(await lib.add_and_store(6, 7), [42, 13]);
  assert.equal(await lib.bool_to_int(true), 7); // Bound by its asm label.
  assert.equal(await lib.count_call(), 1);
  assert.equal(lib.add_and_store.library.path, fixtureLibrary);
  assert.deepStrictEqual(lib.libraries.map((library) => library.path), [fixtureLibrary]);
  // The macro that names a function is that function.
  assert.equal(lib.add_then_store, lib.add_and_store);
  assert.deepStrictEqual({ ...lib.aliases }, { add_then_store: 'add_and_store' });
  // Integers as the package gives them: numbers, BigInt past 2^53.
  const constants = [
    ['SCALE', 16], ['MODE_OFF', 0], ['MODE_ON', 17], ['MODE_BACK', -1],
    ['NEAR_LIMIT', 2 ** 53 - 1], ['PAST_LIMIT', 2n ** 53n + 1n], ['ALL_ONES', 2n ** 64n - 1n],
  ];
  for (const [name, value] of constants) {
    assert.strictEqual(lib[name], value, name);
    assert.strictEqual(lib.constants[name], value, name);
  }
  assert.ok(!('GREETING' in lib.constants), 'a text is no integer constant');
  // A typedef of a structure is its class, and its results are instances.
  assert.equal(lib.mixed, lib.types['struct mixed']);
  assert.equal(lib.mixed_t, lib.mixed);
  const next = await lib.mixed_next(new lib.mixed({ i: 1, d: 1.5 }));
  assert.ok(next instanceof lib.mixed);
  assert.deepStrictEqual({ ...next }, { i: 2, d: 3 });
  assert.deepStrictEqual({ ...(await lib.mixed_next({ i: 41, d: 0.25 })) }, { i: 42, d: 0.5 });
  // The anonymous union's fields are the structure's, in memory too.
  assert.deepStrictEqual(lib.tagged.fields, ['kind', 'i', 'f']);
  const tagged = await s.alloc(lib.tagged, null, new lib.tagged({ kind: 2, f: 1 }));
  assert.deepStrictEqual({ ...(await tagged.read()) }, { kind: 2, i: 0x3f800000, f: 1 });
  // What has no call meaning is passed over, saying why.
  assert.deepStrictEqual(lib.notFound, ['not_in_the_fixture']);
  assert.deepStrictEqual(lib.passedOver.map(({ name, kind }) => [name, kind]).sort(),
    [['a_variable', 'variable'], ['twice', 'function']]);
  for (const { why } of lib.passedOver) assert.ok(typeof why === 'string' && why.length > 0);
  assert.ok(!('twice' in lib) && !('not_in_the_fixture' in lib));
  // The declared names are its enumerable properties; its own members are not.
  const keys = Object.keys(lib);
  for (const name of ['add_and_store', 'add_then_store', 'SCALE', 'MODE_BACK', 'mixed', 'mixed_t', 'tagged']) {
    assert.ok(keys.includes(name), name);
  }
  for (const name of ['functions', 'constants', 'types', 'source', 'notFound']) assert.ok(!keys.includes(name), name);
}));

test('a name the Header holds itself is found in its tables alone', () => withSession(async (s) => {
  // A structure named then would make the Header a thenable, which await
  // calls: it stays in `types`.
  const text = '#define source 2\n#define toString 3\nenum { constants = 4 };\nstruct then { int x; };';
  const lib = await s.cdef(text);
  assert.equal(lib.then, undefined);
  assert.equal(lib.types['struct then'].typeName, 'struct then');
  assert.equal(lib.source, text);
  assert.deepStrictEqual([lib.constants.source, lib.constants.toString, lib.constants.constants], [2, 3, 4]);
  assert.equal(String(lib), `Header ${JSON.stringify(text.slice(0, 57) + '...')}`);
}));

test('a text without a library declares types and constants alone', () => withSession(async (s) => {
  const lib = await s.cdef('#define WIDTH 8\nstruct cell { char c[WIDTH]; };');
  assert.equal(lib.WIDTH, 8);
  assert.equal(new lib.cell({ c: 'abc' }).c, 'abc');
  assert.equal((await s.layout('struct cell')).size, 8);
  assert.deepStrictEqual(lib.libraries, []);
  await assert.rejects(s.cdef('int f(void);'), { name: 'CallFailed', message: /lib_path/ });
}));

test('functions of a text are found in the libraries given, tried in turn', () => withSession(async (s) => {
  const lib = await s.cdef('double sqrt(double x); int count_call(void); int in_neither(void);',
    [libmName, fixtureLibrary]);
  assert.deepStrictEqual([await lib.sqrt(2.25), await lib.count_call()], [1.5, 1]);
  assert.deepStrictEqual([lib.sqrt.library.path, lib.count_call.library.path], [libmName, fixtureLibrary]);
  assert.deepStrictEqual(lib.notFound, ['in_neither']);
}));

test('a header through the system preprocessor, with defines and flags', async (t) => {
  const missing = noHeader('stddef.h');
  if (missing) {
    t.skip(missing);
    return;
  }
  const folder = folderWith(t, {
    'fixture_header.h': '#ifndef FIXTURE_HEADER_H\n#define FIXTURE_HEADER_H\n#include <stddef.h>\n' +
      '#define SCALE (WIDTH * 2)\n#ifdef WITH_COUNT\nint count_call(void);\n#endif\n' +
      'int add_and_store(int a, int b, int *sum);\n#endif\n',
  });
  await withSession(async (s) => {
    const cases = [
      [{ WIDTH: 8, WITH_COUNT: '' }, 16, true],
      [{ WIDTH: '3' }, 6, false],
      [{ WIDTH: 2n ** 40n }, 2 ** 41, false],
    ];
    for (const [defines, scale, counts] of cases) {
      const lib = await s.library(fixtureLibrary).include('fixture_header.h', { defines, flags: ['-I', folder] });
      assert.strictEqual(lib.SCALE, scale, JSON.stringify(defines, (k, v) => String(v)));
      assert.equal('count_call' in lib, counts);
      assert.deepStrictEqual(await lib.add_and_store(2, 3), [6, 5]);
      assert.equal(lib.source, 'fixture_header.h');
      // The compiler's own macros are no constants of the header.
      assert.ok(!Object.keys(lib.constants).some((name) => name.startsWith('__GNUC')));
    }
  });
});

test('faults of a declaration reject, and declare nothing of it', () => withSession(async (s) => {
  const fixture = s.library(fixtureLibrary);
  const cases = [
    [() => s.cdef('struct kept { int x; };\ndouble cos(doubel x);', libmName),
      { name: 'CallFailed', message: 'c: 2:12: expected a type, found "doubel"' }],
    [() => s.cdef('int count_call(void); int bool_to_int(_Bool b);', '/nonexistent/libnope.so'),
      { name: 'CallFailed', message: /^cannot open library '\/nonexistent\/libnope\.so'/ }],
    [() => fixture.cdef('#include <stdio.h>\nint count_call(void);'),
      { name: 'CallFailed', message: /#include is a preprocessor line this reader does not follow/ }],
    [() => s.include(42, fixtureLibrary), { name: 'TypeError', message: /non-empty string/ }],
    [() => s.include('x.h', 42), { name: 'TypeError', message: /libraries are a path/ }],
    [() => fixture.include('x.h', { defines: { A: true } }),
      { name: 'TypeError', message: 'the define A is given a string or an integer, not a boolean' }],
    [() => fixture.include('x.h', { defines: 'A=1' }), { name: 'TypeError', message: /defines is an object/ }],
    [() => fixture.include('x.h', { flags: '-I/tmp' }), { name: 'TypeError', message: 'flags is an array of strings' }],
    [() => fixture.include('x.h', { define: { A: 1 } }), { name: 'TypeError', message: 'include() has no option "define"' }],
    [() => s.cdef(42), { name: 'TypeError', message: 'a C text is a string, not a number' }],
  ];
  for (const [attempt, expected] of cases) await assert.rejects(attempt(), expected);
  // What failed declared nothing: its structure's name is free.
  const lib = await fixture.cdef('struct kept { long y; };\nint count_call(void);');
  assert.deepStrictEqual([lib.kept.fields, await lib.count_call()], [['y'], 1]);
}));

test('a header that does not exist rejects with the preprocessor\'s message', async (t) => {
  const missing = noHeader('stddef.h');
  if (missing) {
    t.skip(missing);
    return;
  }
  await withSession(async (s) => {
    await assert.rejects(s.include('no_such_header.h', fixtureLibrary), {
      name: 'CallFailed',
      message: /^include: the C preprocessor \(.+\) failed \(status \d+\): .*no_such_header\.h/s,
    });
  });
});

test('without a C compiler, include says so', async (t) => {
  const empty = folderWith(t, {});
  const cases = [
    [{ CC: path.join(empty, 'cc') }, `include: no C preprocessor: CC names ${path.join(empty, 'cc')}, which is not there`],
    [{ CC: undefined, PATH: empty }, 'include: no C preprocessor: install a C compiler, or set CC'],
  ];
  for (const [environment, message] of cases) {
    // The process takes the environment it starts with.
    const saved = {};
    for (const [name, value] of Object.entries(environment)) {
      saved[name] = process.env[name];
      if (value === undefined) delete process.env[name]; else process.env[name] = value;
    }
    let started;
    try {
      started = libcall.session({ program });
    } finally {
      for (const [name, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[name]; else process.env[name] = value;
      }
    }
    const s = await started;
    try {
      await assert.rejects(s.include('stddef.h', fixtureLibrary), { name: 'CallFailed', message });
    } finally {
      await s.close();
    }
  }
});

test('a restart declares a text again', () => withSession(async (s) => {
  const lib = await s.cdef('int count_call(void); void crash(void);', fixtureLibrary);
  assert.deepStrictEqual(await lib.count_call.map([[], []]), [1, 2]);
  await assert.rejects(lib.crash(), { name: 'SessionEnded', restarted: true });
  assert.equal(await lib.count_call(), 1); // A new process, its count anew.
}, { restart: true, stderr: null }));

test('a restart declares a header again as it reads then', async (t) => {
  const missing = noHeader('stddef.h');
  if (missing) {
    t.skip(missing);
    return;
  }
  const whole = 'int count_call(void);\nint bool_to_int(_Bool b);\nvoid crash(void);\n';
  const folder = folderWith(t, { 'changing.h': whole });
  await withSession(async (s) => {
    const lib = await s.include('changing.h', fixtureLibrary, { flags: ['-I', folder] });
    assert.deepStrictEqual([await lib.count_call(), await lib.bool_to_int(false)], [1, 3]);
    // A function the header no longer declares cannot be called.
    fs.writeFileSync(path.join(folder, 'changing.h'), whole.replace(/^int bool_to_int.*\n/m, ''));
    await assert.rejects(lib.crash(), { name: 'SessionEnded', restarted: true });
    assert.equal(await lib.count_call(), 1);
    await assert.rejects(lib.bool_to_int(true), { name: 'SessionEnded', message: /bool_to_int could not be declared again .*declared no more/ });
    // A header gone: none of its functions can, and the restart says why.
    fs.rmSync(path.join(folder, 'changing.h'));
    const ended = await lib.crash().catch((e) => e);
    assert.ok(ended instanceof libcall.SessionEnded && ended.restarted);
    assert.match(ended.error, /not declared again: changing\.h: include: the C preprocessor .*changing\.h/s);
    await assert.rejects(lib.count_call(), { name: 'SessionEnded', message: /count_call could not be declared again .*preprocessor/s });
  }, { restart: true, stderr: null });
});

/** The Header of `header` with `library` in session `s`, or null with the test skipped where either is missing. */
async function systemHeader(t, s, header, library, check) {
  const missing = library === null ? `no name of ${header}'s library on this platform` : noHeader(header);
  if (missing) {
    t.skip(missing);
    return null;
  }
  if (!(await s.library(library).declare(check).then(() => true, () => false))) {
    t.skip(`no ${library} here`);
    return null;
  }
  return s.include(header, library);
}

test('zlib from zlib.h: crc32 over a Buffer, a stream in session memory both ways', (t) => withSession(async (s) => {
  const z = await systemHeader(t, s, 'zlib.h', libzName, 'const char *zlibVersion(void)');
  if (z === null) return;
  assert.deepStrictEqual([z.Z_OK, z.Z_STREAM_END, z.Z_FINISH, z.Z_BUF_ERROR, z.Z_BEST_COMPRESSION, z.MAX_WBITS],
    [0, 1, 4, -5, 9, 15]);
  const hello = Buffer.from('hello');
  assert.equal(await z.crc32(0n, hello, hello.length), 907060870n);
  let seed = 11;
  const next = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return seed >>> 0; };
  // Half random, half repeated: 256 KiB.
  const data = Buffer.concat([Buffer.alloc(1 << 17).map(() => next() & 0xff), Buffer.alloc(1 << 17, 'zlib.h ')]);
  if (typeof zlib.crc32 === 'function') {
    assert.equal(await z.crc32(0n, data, data.length), BigInt(zlib.crc32(data)));
  }
  const version = await z.zlibVersion();
  const { size } = await s.layout(z.z_stream);

  // One pass of a z_stream held in session memory, passed by its address
  // at every call (zlib's state points back at it); what it wrote.
  async function run(init, step, end, source, room) {
    const given = await s.alloc('unsigned char', source.length, source);
    const out = await s.alloc('unsigned char', room);
    const stream = await s.alloc(z.z_stream, null,
      new z.z_stream({ next_in: given, avail_in: source.length, next_out: out, avail_out: room }));
    assert.equal(await init(stream), z.Z_OK);
    assert.equal(await step(stream, z.Z_FINISH), z.Z_STREAM_END);
    const ended = await stream.read();
    assert.equal(ended.total_in, BigInt(source.length));
    assert.equal(await end(stream), z.Z_OK);
    return (await out.read()).subarray(0, Number(ended.total_out));
  }
  const packed = await run((st) => z.deflateInit_(st, z.Z_BEST_COMPRESSION, version, size), z.deflate, z.deflateEnd,
    data, Number(await z.compressBound(data.length)));
  assert.ok(zlib.inflateSync(packed).equals(data));
  assert.ok(packed.length < data.length * 0.6);
  const theirs = zlib.deflateSync(data);
  const unpacked = await run((st) => z.inflateInit_(st, version, size), z.inflate, z.inflateEnd, theirs, data.length);
  assert.ok(unpacked.equals(data));
}));

test('sqlite3.h: its constants are C\'s, and its functions take them', (t) => withSession(async (s) => {
  const sqlite = await systemHeader(t, s, 'sqlite3.h', libsqliteName, 'int sqlite3_libversion_number(void)');
  if (sqlite === null) return;
  const known = {
    SQLITE_OK: 0, SQLITE_ERROR: 1, SQLITE_BUSY: 5, SQLITE_ROW: 100, SQLITE_DONE: 101,
    SQLITE_OPEN_READONLY: 1, SQLITE_OPEN_READWRITE: 2, SQLITE_OPEN_CREATE: 4, SQLITE_IOERR_READ: 266,
    SQLITE_INTEGER: 1, SQLITE_FLOAT: 2, SQLITE_TEXT: 3, SQLITE_BLOB: 4, SQLITE_NULL: 5, SQLITE_UTF8: 1,
  };
  for (const [name, value] of Object.entries(known)) assert.strictEqual(sqlite[name], value, name);
  // A pointer cast is no integer constant.
  assert.ok(!('SQLITE_TRANSIENT' in sqlite.constants));
  assert.equal(Math.floor(sqlite.SQLITE_VERSION_NUMBER / 1e6), 3);
  assert.equal(await sqlite.sqlite3_errstr(sqlite.SQLITE_BUSY), 'database is locked');
  assert.equal(await sqlite.sqlite3_complete('select 1;'), 1);
}));
