'use strict';
// The examples run as scripts and check their own values; the README's
// print what it shows.
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { program, withSession, libcName, libmName, libzName, noHeader } = require('./helpers');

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

/**
 * The examples of the package's README: each fenced script holding a
 * here-document, followed by a line ending in "prints:" and a fenced block
 * of what it prints. Returns [{line, script, output}].
 */
function readmeExamples(text) {
  const lines = text.split('\n');
  const fence = (i) => /^ *```/.test(lines[i] || '');
  const closing = (i) => { for (i++; i < lines.length && !fence(i); i++); return i; };
  const examples = [];
  for (let i = 0; i < lines.length; i++) {
    if (!fence(i)) continue;
    const end = closing(i);
    const script = lines.slice(i + 1, end);
    let k = end + 1;
    while (k < lines.length && lines[k].trim() === '') k++;
    let m = k + 1;
    while (m < lines.length && lines[m].trim() === '') m++;
    if (script.some((l) => /<<'[A-Za-z_]+' *$/.test(l)) && /prints: *$/.test(lines[k] || '') && fence(m)) {
      const outputEnd = closing(m);
      examples.push({ line: i + 2, script: script.join('\n') + '\n', output: lines.slice(m + 1, outputEnd).join('\n') });
      i = outputEnd;
    } else {
      i = end;
    }
  }
  return examples;
}

test('the README\'s examples print what it shows', { skip: program.length > 1 && 'the examples start the program as built' }, async (t) => {
  const examples = readmeExamples(fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8'));
  assert.ok(examples.length >= 2, 'the README has its examples');
  // A folder laid out as the clone's: the package, and build/ holding the program.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'libcall-readme-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.symlinkSync(path.join(__dirname, '..'), path.join(folder, 'node'));
  fs.symlinkSync(path.dirname(program[program.length - 1]), path.join(folder, 'build'));
  const zlibThere = libzName !== null &&
    await withSession((s) => s.library(libzName).declare('const char *zlibVersion(void)').then(() => true, () => false));
  for (const { line, script, output } of examples) {
    const headers = [...script.matchAll(/include\('([^']+)'/g)].map((found) => found[1]);
    const unmet = (/libz\.so\.1/.test(script) && !zlibThere ? `no ${libzName || 'zlib'} here` : null) ||
      headers.map(noHeader).find(Boolean);
    if (unmet) {
      t.diagnostic(`README.md, line ${line}: skipped: ${unmet}`);
      continue;
    }
    // The platform's names of the system libraries, as the build gives them.
    const named = script.replace(/libm\.so\.6/g, libmName).replace(/libc\.so\.6/g, libcName)
      .replace(/libz\.so\.1/g, libzName || 'libz.so.1');
    const done = childProcess.spawnSync('bash', ['-c', named], {
      cwd: folder, encoding: 'utf8', timeout: 120000,
      // The node that runs the tests runs the examples.
      env: { ...process.env, PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}` },
    });
    assert.equal(done.status, 0, `README.md, line ${line}: ${done.stderr}`);
    assert.equal((done.stdout + done.stderr).trimEnd(), output, `README.md, line ${line}`);
  }
});
