'use strict';
/**
 * Finding the libcall program that a session starts: the program given,
 * then the LIBCALL environment variable, then the program installed
 * together with this package (cmake --install and the Debian package
 * record where, in installed.json), then `libcall` on PATH.
 */
const fs = require('node:fs');
const path = require('node:path');
const { ProgramNotFound } = require('./errors');

const ENVIRONMENT = 'LIBCALL';

function executable(file) {
  try {
    if (!fs.statSync(file).isFile()) return false;
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/** The program installed beside this package, or null. */
function installedProgram(note = path.join(__dirname, 'installed.json')) {
  try {
    return JSON.parse(fs.readFileSync(note, 'utf8')).program || null;
  } catch {
    return null;
  }
}

function onPath(name, search = process.env.PATH || '') {
  for (const folder of search.split(path.delimiter)) {
    if (!folder) continue;
    const candidate = path.join(folder, name);
    if (executable(candidate)) return candidate;
  }
  return null;
}

/**
 * The command that starts libcall, as an array. `program` is a path, or a
 * command array (an emulator and its arguments first, the program last),
 * used as given. Without it: LIBCALL, the program installed with this
 * package, then PATH. Throws ProgramNotFound, naming every place it looked,
 * when none holds an executable file. `installed` overrides the installed
 * program's path (tests).
 */
function findProgram(program, { installed = installedProgram() } = {}) {
  if (program !== undefined && program !== null) {
    if (typeof program === 'string') {
      if (!executable(program)) {
        throw new ProgramNotFound(`libcall was not found: the program given, ` +
          `${JSON.stringify(program)}, is not an executable file`);
      }
      return [program];
    }
    const command = Array.from(program, String);
    if (command.length === 0) {
      throw new ProgramNotFound('libcall was not found: the command given is empty');
    }
    return command;
  }
  const looked = [];
  const fromEnvironment = process.env[ENVIRONMENT];
  if (fromEnvironment) {
    if (executable(fromEnvironment)) return [fromEnvironment];
    looked.push(`${ENVIRONMENT}=${JSON.stringify(fromEnvironment)} (not an executable file)`);
  } else {
    looked.push(`the ${ENVIRONMENT} environment variable (not set)`);
  }
  if (installed) {
    if (executable(installed)) return [installed];
    looked.push(`${JSON.stringify(installed)}, where it was installed with this package (not there now)`);
  } else {
    looked.push('beside this package (not installed together)');
  }
  const found = onPath('libcall');
  if (found) return [found];
  looked.push('PATH (no libcall on it)');
  throw new ProgramNotFound(`libcall was not found; looked at ${looked.join(', then ')}. ` +
    'Pass session({ program: PATH }), or set LIBCALL.');
}

module.exports = { findProgram, installedProgram, ENVIRONMENT };
