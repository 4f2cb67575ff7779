'use strict';
/**
 * A session: one libcall process that serves many calls.
 *
 * Libraries stay open and what native code keeps lives from call to call.
 * The session declares functions, structures and callbacks, gives memory,
 * and, when it restarts, starts its process again and declares again what
 * was declared.
 */
const { Callback, Signature, describe } = require('./callbacks');
const { Conversation } = require('./conversation');
const { CallFailed, LibcallError } = require('./errors');
const { Library, makeFunction } = require('./functions');
const { Header } = require('./headers');
const { Memory, PIECE, typeName } = require('./memory');
const { findProgram } = require('./program');
const { RAW_TYPES, Shapes, base64Of, bytesView } = require('./shapes');
const { jsonText, kindOf } = require('./wire');

const LIMITS = ['memory', 'cpu', 'files', 'fsize', 'core'];

/**
 * The program's options for `timeout` (seconds, of each request), `ulimit`
 * ({memory, cpu, files, fsize, core}: bytes, seconds, descriptors) and
 * `sandbox` ({network, read, write, exec, fork}). Throws TypeError for
 * anything else.
 */
function containmentOptions({ program, timeout, ulimit, sandbox, ...unknown }) {
  const names = Object.keys(unknown);
  if (names.length > 0) throw new TypeError(`session() has no option ${JSON.stringify(names[0])}`);
  const options = [];
  if (timeout !== undefined && timeout !== null) {
    if (typeof timeout !== 'number' || !(timeout > 0)) {
      throw new TypeError('timeout is a positive number of seconds');
    }
    options.push('--timeout', String(timeout));
  }
  if (ulimit !== undefined && ulimit !== null) {
    const parts = [];
    for (const [name, value] of Object.entries(ulimit)) {
      if (!LIMITS.includes(name)) throw new TypeError(`ulimit has no limit ${JSON.stringify(name)} (${LIMITS.join(', ')})`);
      parts.push(`${name}=${value}`);
    }
    options.push('--ulimit', parts.join(','));
  }
  if (sandbox !== undefined && sandbox !== null) options.push('--sandbox', jsonText(sandbox));
  return options;
}

function reportBetweenCalls(error) {
  process.stderr.write('Error in a libcall callback called between calls: ' +
    `${error && error.stack ? error.stack : String(error)}\n`);
}

class Session {
  /** Made by libcall.session(); see there. */
  constructor(command, { restart = false, stderr, cwd = process.cwd(), callbackError, ...containment } = {}) {
    this._restart = restart;
    this._shapes = new Shapes();
    // What a restart declares again: ['types', text], ['function', {...}] or ['header', Header].
    this._declared = [];
    this._layouts = new Map();
    this._callbackCount = 0;
    this._conversation = new Conversation(command, {
      cwd, stderr, options: containmentOptions(containment),
      onEnd: (ended, restartProcess) => this._onEnd(ended, restartProcess),
      onCallbackError: callbackError || reportBetweenCalls,
    });
  }

  // The public surface.

  /** The shared library `path` (a name the loader finds, or a path); opened when a function of it is first declared. */
  library(path) {
    return new Library(this, path);
  }

  /**
   * Resolves to the class of the structure that the C text `c` declares
   * ("struct point { int x; int y; }", or with typedefs): instances are made
   * from an object of fields, passed where the structure is taken, and made
   * of what functions return. The type names it declares are the session's.
   * Rejects with CallFailed for a text that does not read, LibcallError for
   * one that declares no structure (its names are declared still).
   */
  async struct(c) {
    let text = c.trim();
    if (!text.endsWith(';')) text += ';';
    const answer = await this._result(`"declare": {"c": ${JSON.stringify(text)}}`);
    this._declared.push(['types', text]);
    const classes = this._shapes.learn(answer.types);
    if (classes.length === 0) throw new LibcallError(`the text declares no structure: ${c}`);
    return classes[classes.length - 1];
  }

  /**
   * Resolves to a Header of every function, constant and structure that the
   * header `header` ("zlib.h") declares, as the system's C preprocessor
   * reads it (`cc -E`, or what the environment's CC names, with `defines`,
   * {NAME: VALUE}, a string or an integer each, and the compiler's
   * `flags`): its functions found in `libraries` (a path or a Library, or
   * an array of them tried in turn), its constants numbers (BigInt past
   * 2^53), its structures classes. Rejects with CallFailed when there is no
   * preprocessor, or the header is not found or does not read; with
   * TypeError for options of the wrong kind.
   */
  include(header, libraries, options = {}) {
    return this._include(header, libraries, options);
  }

  /**
   * Resolves to a Header of what the C text `c` declares (functions,
   * structures, enumerations, typedefs, #define'd integer constants: a
   * preprocessed header, or any part of one), its functions found in
   * `libraries` (as include() takes them); without them, the text may
   * declare types and constants alone. Its type names and constants are the
   * session's from then on. Rejects with CallFailed for a text that does not
   * read, or one that declares a function without a library.
   */
  cdef(c, libraries = null) {
    return this._cdef(c, libraries);
  }

  /**
   * Resolves to zeroed room for `count` values of `dataType` (a type name or
   * a structure class; one value when `count` is null or left out) that
   * lives until it is freed or the session ends, with `value` written into
   * it as Memory.write() writes it.
   */
  async alloc(dataType, count = null, value = undefined) {
    const name = typeName(dataType);
    const description = { data_type: name };
    if (count !== null && count !== undefined) description.count = count;
    const view = value === undefined || value === null ? null : bytesView(value);
    if (view !== null && RAW_TYPES.has(this._shapes.resolve(name))) {
      if (description.count === undefined && view.length === 1) {
        value = view[0]; // One byte: its value.
      } else {
        // Bytes are written as Memory.write writes them: in pieces.
        const memory = await this.alloc(dataType, count);
        await memory.write(value);
        return memory;
      }
    }
    let body = `"alloc": ${jsonText(description)}`;
    if (value !== undefined && value !== null) {
      body = body.slice(0, -1) + `, "value": ${this._shapes.coders(description).text(value)}}`;
    }
    const address = await this._result(body);
    return new Memory(this, address, dataType, description.count, true);
  }

  /** A view of memory native code owns at `address`, holding `count` values of `dataType`. */
  at(address, dataType, count = null) {
    return new Memory(this, address, dataType, count, false);
  }

  /**
   * Resolves to a callback that lives until it is freed or the session
   * ends: native code may keep it and call it later, on any thread; its
   * calls are served on the event loop, and `fn` may return a promise.
   * `signature` is a C prototype ("int cmp(const int *a, const int *b)")
   * or libcall's {params, return_type}. While a lasting callback lives,
   * the session keeps Node running, and calls go one at a time. Rejects
   * with CallFailed for a signature that does not read.
   */
  async callback(signature, fn) {
    if (typeof fn !== 'function') throw new TypeError('a callback needs a function');
    const name = `${describe(fn)}_${++this._callbackCount}`;
    let address;
    let described;
    if (typeof signature === 'string') {
      const answer = await this._result(`"declare": {"callback": ${JSON.stringify(name)}, "c": ${JSON.stringify(signature)}}`);
      address = answer.address;
      described = answer.function;
    } else {
      address = await this._result(`"declare": {"callback": ${JSON.stringify(name)}, "function": ${jsonText(signature)}}`);
      described = signature;
    }
    const made = new Callback(this, name, BigInt(address), new Signature(this._shapes, described), fn);
    this._conversation.lasting.set(name, made);
    this._conversation.lastingChanged();
    return made;
  }

  /**
   * Resolves to {size, align} of a type, and the fields (name, offset, size)
   * of a structure, as the platform's C compiler lays it out.
   */
  async layout(dataType) {
    const name = typeName(dataType);
    const key = typeof name === 'string' ? name : JSON.stringify(name);
    let found = this._layouts.get(key);
    if (found === undefined) {
      found = await this._result(`"layout": ${jsonText(name)}`);
      this._layouts.set(key, found);
    }
    return found;
  }

  /**
   * Ends the session: resolves to {status, signal} of its process. A call
   * still running after `timeout` milliseconds (default 5000; Infinity:
   * for ever) is ended with its process (its whole process group), and
   * the calls waiting reject with SessionEnded. Safe in every state, and
   * again.
   */
  close({ timeout = 5000 } = {}) {
    return this._conversation.close(timeout);
  }

  /** Ends the process at once, as close({ timeout: 0 }) does. */
  kill() {
    return this.close({ timeout: 0 });
  }

  /** The process's id. */
  get pid() { return this._conversation.channel.pid; }

  // What the package's other modules ask of a session.

  get _generation() { return this._conversation.generation; }

  _result(body, replay = false) { return this._conversation.result(body, replay); }

  _memory(body) { return this._conversation.result(body); }

  _checkAlive(generation, what) {
    if (generation !== this._conversation.generation) {
      throw new LibcallError(`this ${what} belonged to a session process that ended: ` +
        'memory and lasting callbacks do not survive a restart');
    }
  }

  async _readBytes(address, count) {
    const pieces = [];
    for (let start = 0; start < count || (count === 0 && start === 0); start += PIECE) {
      const length = Math.min(PIECE, count - start);
      pieces.push(this._memory(`"read": ${address + BigInt(start)}, "as": ` +
        `{"data_type": "unsigned char", "count": ${length}, "encoding": "base64"}`));
      if (count === 0) break;
    }
    return Buffer.concat((await Promise.all(pieces)).map((b) => Buffer.from(b, 'base64')));
  }

  async _writeBytes(address, count, view) {
    const writes = [];
    for (let start = 0; start < count || (count === 0 && start === 0); start += PIECE) {
      const length = Math.min(PIECE, count - start);
      const piece = new Uint8Array(length);
      piece.set(view.subarray(start, Math.min(view.length, start + length)));
      writes.push(this._memory(`"write": ${address + BigInt(start)}, "as": ` +
        `{"data_type": "unsigned char", "count": ${length}, "encoding": "base64", ` +
        `"value": "${base64Of(piece)}"}`));
      if (count === 0) break;
    }
    await Promise.all(writes);
  }

  async _freeCallback(callback) {
    this._checkAlive(callback._generation, 'callback');
    await this._result(`"undeclare": ${JSON.stringify(callback.name)}`);
    callback.freed = true;
    this._conversation.lasting.delete(callback.name);
    this._conversation.lastingChanged();
  }

  // Declarations.

  /** Declares the C prototype `c` of `library`; the answer (errno read after each call when asked for). */
  async _declareHandle(library, c, errno, replay = false) {
    const answer = await this._result(
      `"declare": {"lib_path": ${JSON.stringify(library.path)}, "c": ${JSON.stringify(c)}}`, replay);
    this._shapes.learn(answer.types);
    if (!errno) return answer;
    // Declared again in JSON, its result telling errno.
    await this._result(`"undeclare": ${answer.id}`, replay);
    const returnType = { ...(answer.return_type || { data_type: 'void', is_pointer: false }), errno: true };
    const declaration = {
      lib_path: library.path, func_name: answer.func_name, params: answer.params,
      return_type: returnType,
    };
    if (answer.variadic) declaration.variadic = true;
    const id = await this._result(`"declare": ${jsonText(declaration)}`, replay);
    return { ...answer, id };
  }

  async _declareFunction(library, c, errno, timeout) {
    if (timeout !== undefined && timeout !== null && (typeof timeout !== 'number' || !(timeout > 0))) {
      throw new TypeError('timeout is a positive number of seconds');
    }
    const answer = await this._declareHandle(library, c, errno);
    const { call, state } = makeFunction(this, library, c, answer, errno, timeout);
    this._declared.push(['function', { library, c, errno, state }]);
    return call;
  }

  async _include(header, libraries, { defines, flags, ...unknown } = {}) {
    const names = Object.keys(unknown);
    if (names.length > 0) throw new TypeError(`include() has no option ${JSON.stringify(names[0])}`);
    if (typeof header !== 'string' || header === '') throw new TypeError('a header is named by a non-empty string');
    const declaration = { include: header };
    if (defines !== undefined && defines !== null) {
      if (typeof defines !== 'object' || Array.isArray(defines)) {
        throw new TypeError('defines is an object of NAME: VALUE');
      }
      declaration.defines = {};
      for (const [name, value] of Object.entries(defines)) {
        if (!['string', 'number', 'bigint'].includes(typeof value)) {
          throw new TypeError(`the define ${name} is given a string or an integer, not a ${kindOf(value)}`);
        }
        declaration.defines[name] = value;
      }
    }
    if (flags !== undefined && flags !== null) {
      if (!Array.isArray(flags) || !flags.every((flag) => typeof flag === 'string')) {
        throw new TypeError('flags is an array of strings');
      }
      declaration.flags = [...flags];
    }
    return this._declareHeader(declaration, header, libraries);
  }

  async _cdef(c, libraries) {
    if (typeof c !== 'string') throw new TypeError(`a C text is a string, not a ${kindOf(c)}`);
    return this._declareHeader({ c }, c, libraries);
  }

  async _declareHeader(declaration, source, libraries) {
    const given = libraries === undefined || libraries === null ? []
      : Array.isArray(libraries) ? libraries : [libraries];
    const found = given.map((library) => (library instanceof Library ? library
      : typeof library === 'string' ? new Library(this, library) : null));
    if (found.includes(null)) throw new TypeError('libraries are a path (a string), a Library, or an array of them');
    if (found.length > 0) {
      const paths = found.map((library) => library.path);
      declaration = { lib_path: Array.isArray(libraries) ? paths : paths[0], ...declaration };
    }
    const body = `"declare": ${jsonText(declaration)}`;
    const made = new Header(this, found, source, body);
    made._read(await this._result(body));
    this._declared.push(['header', made]);
    return made;
  }

  // Starting again.

  /**
   * The process ended: started again, with what was declared declared
   * again, when the session restarts; resolves to whether it was. A
   * declaration that fails then leaves its function unusable, and the
   * error names it.
   */
  async _onEnd(ended, restartProcess) {
    if (!this._restart) return false;
    for (const callback of this._conversation.lasting.values()) callback.freed = true;
    try {
      await restartProcess();
    } catch {
      return false;
    }
    this._layouts.clear();
    const failed = [];
    for (const [kind, what] of this._declared) {
      try {
        if (kind === 'types') {
          await this._result(`"declare": {"c": ${JSON.stringify(what)}}`, true);
        } else if (kind === 'header') {
          await what._redeclare();
        } else {
          what.state.handle = (await this._declareHandle(what.library, what.c, what.errno, true)).id;
        }
      } catch (fault) {
        if (!(fault instanceof CallFailed)) throw fault;
        if (kind === 'function') {
          what.state.handle = null;
          what.state.lost = fault.message;
        }
        const name = kind === 'types' ? what : kind === 'header' ? what._label() : what.c;
        failed.push(`${name}: ${fault.message}`);
      }
    }
    if (failed.length > 0) {
      ended.error = (ended.error ? ended.error + '; ' : '') + 'not declared again: ' + failed.join('; ');
    }
    return true;
  }
}

if (typeof Symbol.asyncDispose === 'symbol') {
  Session.prototype[Symbol.asyncDispose] = async function dispose() {
    await this.close();
  };
}

/**
 * Resolves to a running `libcall --session`. Options: `program` (a path,
 * or a command array with an emulator first; found as findProgram() says
 * when left out), `restart` (start a new process after one ends, and
 * declare again what was declared), `stderr` (where the process's
 * standard error goes: Node's own when left out, a writable stream, a
 * descriptor, or null), `cwd` (its folder), `callbackError` (given what a
 * callback called between calls threw; by default it is printed to
 * standard error). Containment, the program's own: `timeout` (seconds: a
 * request running longer ends the process, and its call rejects with
 * SessionEnded, status 3), `ulimit` ({memory, cpu, files, fsize, core}:
 * the process's resource limits) and `sandbox` ({network, read, write,
 * exec, fork}: what the called code may reach). Rejects with
 * ProgramNotFound when there is no program.
 */
async function session(options = {}) {
  const command = findProgram(options.program);
  const made = new Session(command, options);
  await made._conversation.started();
  return made;
}

module.exports = { Session, session };
