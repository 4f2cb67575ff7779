'use strict';
/**
 * The errors the package raises. Every one is a LibcallError: CallFailed
 * when libcall answers a request with an error document, SessionEnded when
 * the session's process ends (a crash, an exit of the called code, a
 * close), ProgramNotFound when the program cannot be found.
 */

/** The base of every error this package raises. */
class LibcallError extends Error {
  get name() { return this.constructor.name; }
}

/** The libcall program was not found; the message says where it looked. */
class ProgramNotFound extends LibcallError {
  constructor(message) {
    super(message);
    this.code = 'ENOENT';
  }
}

// A fault's place, as libcall names it at the start of its message:
// "args 2: ...", "parameter 1: callback 'f': ...", "declare: c: 1:14: ...".
const PLACE = new RegExp(
  "^(?:(?:(?:args|varargs|parameter|field) \\d+|return_type|declare|c|" +
  "request|callback '[^']*'|\\d+:\\d+): )+");
const ARGUMENT = /^(?:args|parameter) (\d+)/;

/**
 * libcall answered a request with an error document. `message` is its
 * message as libcall wrote it; `place` the part that names where the fault
 * lies ("args 2", "declare: c: 1:14"), or null; `argument` the position
 * (from 1) of the argument at fault when the place names one, else null.
 * The session goes on after it.
 */
class CallFailed extends LibcallError {
  constructor(message) {
    super(message);
    const found = PLACE.exec(message);
    this.place = found ? found[0].slice(0, -2) : null;
    const argument = ARGUMENT.exec(message);
    this.argument = argument ? Number(argument[1]) : null;
  }
}

/**
 * The session's process ended before it answered. `status` is its exit
 * status, or null when a signal ended it; `signal` that signal's name
 * ("SIGSEGV"), or null; `error` the message of the error document it wrote
 * (an exit of the called code), or null; `request` the request it was
 * serving, as the object that was sent, or null; `answers` the outcomes
 * that came before it in the same map(); `restarted` tells that a new
 * process was started and what was declared declared again (memory and
 * lasting callbacks did not survive).
 */
class SessionEnded extends LibcallError {
  constructor({ status = null, signal = null, error = null, request = null,
                answers = [], restarted = false } = {}) {
    super('');
    this.status = status;
    this.signal = signal;
    this.error = error;
    this.request = request;
    this.answers = answers;
    this.restarted = restarted;
    this.refresh();
  }

  /** Makes the message again from the fields, once they changed. */
  refresh() {
    const how = this.signal !== null ? `by ${this.signal}`
      : `with status ${this.status}`;
    let text = `the session's process ended ${how}`;
    if (this.error !== null) text += `: ${this.error}`;
    if (this.request !== null) text += ` (serving ${shown(this.request)})`;
    if (this.restarted) {
      text += '; a new process was started and the declarations made ' +
        'again: memory and lasting callbacks did not survive';
    }
    this.message = text;
    return this;
  }
}

function shown(request) {
  let text;
  try {
    text = JSON.stringify(request, (_, v) => typeof v === 'bigint' ? String(v) : v);
  } catch {
    text = String(request);
  }
  return text.length > 200 ? text.slice(0, 200) + '...' : text;
}

module.exports = { LibcallError, ProgramNotFound, CallFailed, SessionEnded };
