'use strict';
/**
 * Call C functions of shared libraries from Node.js, in a process of
 * their own: every call is a promise, a slow call never blocks the event
 * loop, callbacks from any native thread are served on it, and a crash of
 * the native code never takes the Node process down.
 *
 *     const libcall = require('libcall');
 *     const s = await libcall.session();
 *     const libm = s.library('libm.so.6');
 *     const cos = await libm.declare('double cos(double x)');
 *     await cos(0.5);                        // 0.8775825618903728
 *     const frexp = await libm.declare('double frexp(double x, _Out_ int *exp)');
 *     await frexp(8);                        // [0.5, 4]: result, then outputs
 *     await Promise.all([0, 1].map(cos));    // many calls, sent ahead
 *     const z = await s.include('zlib.h', 'libz.so.1');
 *     await z.compressBound(1000);           // 1013n: a function of the header
 *     z.Z_BEST_COMPRESSION;                  // 9: its constants, its structures' classes
 *     await s.close();
 *
 * session() starts a running `libcall --session` (see findProgram for
 * where the program is looked for); library() names a shared library,
 * whose declare() reads a C prototype into an async function; include()
 * and cdef() declare a whole header or C text at once, a Header of its
 * functions, constants and structures; struct() makes a class of a C
 * structure; alloc() and at() give Memory; callback()
 * makes a Callback that native code may keep. Failures reject with
 * CallFailed (libcall's error document), SessionEnded (the process ended:
 * a crash, an exit) and ProgramNotFound, all LibcallErrors.
 */
const { Callback } = require('./callbacks');
const { CallFailed, LibcallError, ProgramNotFound, SessionEnded } = require('./errors');
const { Library } = require('./functions');
const { Header } = require('./headers');
const { Memory } = require('./memory');
const { findProgram } = require('./program');
const { Session, session } = require('./session');
const { Struct } = require('./shapes');

module.exports = {
  session, Session, Library, Header, Memory, Callback, Struct,
  CallFailed, SessionEnded, ProgramNotFound, LibcallError, findProgram,
  version: '0.1.0',
};
