'use strict';
// The examples run as scripts and check their own values.
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const path = require('node:path');
const { program, withSession } = require('./helpers');

const EXAMPLES = path.join(__dirname, '..', 'examples');
const NEEDS = {
  sqlite_function: ['libsqlite3.so.0', 'int sqlite3_libversion_number(void)'],
  zlib_stream: ['libz.so.1', 'const char *zlibVersion(void)'],
  sha256: ['libcrypto.so.3', 'void *EVP_sha256(void)'],
  libc_tour: ['libc.so.6', 'int abs(int x)'],
  libm_values: ['libm.so.6', 'double sqrt(double x)'],
};

for (const [name, [library, c]] of Object.entries(NEEDS)) {
  test(`example ${name}`, { skip: program.length > 1 && 'the examples start the program as installed' }, async (t) => {
    const there = await withSession((s) => s.library(library).declare(c).then(() => true, () => false));
    if (!there) {
      t.skip(`no ${library} here`);
      return;
    }
    const done = childProcess.spawnSync(process.execPath, [path.join(EXAMPLES, `${name}.js`)], {
      env: { ...process.env, LIBCALL: program[program.length - 1] }, encoding: 'utf8', timeout: 120000,
    });
    assert.equal(done.status, 0, done.stderr);
    assert.ok(done.stdout.trim(), 'an example prints what it found');
  });
}
