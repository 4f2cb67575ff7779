'use strict';
// What the package's tests run against: the program and the test libraries
// that the build made, named by the environment the test command sets
// (LIBCALL, LIBCALL_FIXTURE, LIBCALL_MISBEHAVING, LIBCALL_WHICH_A,
// LIBCALL_WHICH_B, LIBCALL_LIBC, LIBCALL_LIBM), or found in the clone's
// build/ folder; the names of zlib and SQLite (LIBCALL_LIBZ,
// LIBCALL_LIBSQLITE) as the build's platform.sh gives them.
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const libcall = require('..');

const CLONE = path.resolve(__dirname, '..', '..');

function built(variable, name) {
  const value = process.env[variable];
  if (value) return path.resolve(value);
  const candidate = path.join(CLONE, 'build', name);
  if (fs.existsSync(candidate)) return candidate;
  throw new Error(`no ${name}: build the project, or set ${variable}`);
}

const EMULATOR = (process.env.LIBCALL_EMULATOR || '').split(';').filter(Boolean);
const program = [...EMULATOR, built('LIBCALL', 'libcall')];
const fixtureLibrary = built('LIBCALL_FIXTURE', 'libfixture.so');
const misbehavingLibrary = built('LIBCALL_MISBEHAVING', 'libmisbehaving.so');
const whichLibraries = [built('LIBCALL_WHICH_A', 'libwhich_a.so'), built('LIBCALL_WHICH_B', 'libwhich_b.so')];
const libcName = process.env.LIBCALL_LIBC || 'libc.so.6';
const libmName = process.env.LIBCALL_LIBM || 'libm.so.6';

/** A name of platform.sh beside the program (LIBZ, LIBSQLITE), or null. */
function platformName(variable) {
  if (process.env[`LIBCALL_${variable}`]) return process.env[`LIBCALL_${variable}`];
  try {
    const text = fs.readFileSync(path.join(path.dirname(program[program.length - 1]), 'platform.sh'), 'utf8');
    const found = new RegExp(`^${variable}=(.*)$`, 'm').exec(text);
    return found && found[1] ? found[1].replace(/^'(.*)'$/, '$1') : null;
  } catch {
    return null;
  }
}
const libzName = platformName('LIBZ');
const libsqliteName = platformName('LIBSQLITE');
// Threads of the called code do not run under the emulator.
const threaded = EMULATOR.length === 0;

const COMPILER = (process.env.CC || 'cc').split(/\s+/).filter(Boolean);

/** Why the system's preprocessor, as a session runs it, cannot give `header` here; or null. */
function noHeader(header) {
  const done = childProcess.spawnSync(COMPILER[0], [...COMPILER.slice(1), '-E', '-x', 'c', '-'], {
    input: `#include <${header}>\n`, stdio: ['pipe', 'ignore', 'ignore'],
  });
  if (done.error) return `no C compiler (${COMPILER[0]}) to preprocess headers`;
  return done.status === 0 ? null : `no ${header} installed`;
}

/** Runs `body(s)` with a new session, closed after it. */
async function withSession(body, options = {}) {
  const s = await libcall.session({ program, ...options });
  try {
    return await body(s);
  } finally {
    await s.close();
  }
}

module.exports = {
  libcall, program, fixtureLibrary, misbehavingLibrary, whichLibraries, libcName,
  libmName, libzName, libsqliteName, threaded, withSession, noHeader, CLONE,
};
