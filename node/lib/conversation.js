'use strict';
/**
 * The conversation with one session's process: requests out, answers in.
 *
 * Every request carries a tag that its answer repeats, so that each answer
 * reaches its promise however callback lines cross them. Requests made
 * without waiting for the ones before are sent ahead (pipelined) and
 * answered in order; but a request that may be called back (its function
 * takes a callback, or the session holds a lasting one) goes alone, since a
 * callback's exchange would read the requests sent after it as its own.
 *
 * Callback lines are served wherever they come, on the event loop. While a
 * callback is being answered, the requests made go to the native code
 * inside it (a level of their own), marked with its line's id when it has
 * one, so that they run on the thread that called; its return is written
 * once it and every callback inside it have returned.
 */
const { Channel } = require('./channel');
const { CallFailed, LibcallError, SessionEnded } = require('./errors');
const { parseLine, scalarOf } = require('./wire');
const { returnedAsIs } = require('./callbacks');

// How libcall's answer begins when the process ends after it: the called
// code ended it, or the call ran past its time limit.
const ENDED_BY_CALLED_CODE = 'the called code ended the process';
const ENDED_BY_TIME_LIMIT = 'the call ran past its time limit';
// The longest request line a session reads, its line feed included.
const MAX_LINE = 64 << 20;
const PLAIN_SCALAR = /^[-+.\w]+$/;
// Lines waiting to be written past this many characters are written at once.
const EAGER_FLUSH = 1 << 14;

/** A request, from when it is made until its answer settles it. */
class Request {
  constructor(body, options, resolve, reject) {
    this.body = body;
    this.line = null;
    this.tag = 0;
    this.callables = options.callables || null;
    this.signatures = options.signatures || null;
    this.decode = options.decode || null;
    // For an answer of a result alone: that result's value, without the answer around it.
    this.decodeResult = options.decodeResult || null;
    this.callsBack = Boolean(options.callables || options.callsBack);
    this.resolve = resolve;
    this.reject = reject;
    this.level = null;
    this.raised = null; // What a callback it served threw.
  }
}

/** The requests of one level: the top, or inside one callback being answered. */
class Level {
  constructor(frame) {
    this.frame = frame;
    this.outstanding = 0;
    this.alone = null; // An outstanding request that may be called back.
    this.last = null; // The request sent last, while outstanding.
    this.queue = []; // Made, and waiting to be sent.
  }
}

/** The request a line carried, as the object that was sent. */
function requestOf(line) {
  try {
    const request = parseLine(line.trimEnd());
    if (request && typeof request === 'object') {
      delete request.tag;
      delete request.in;
    }
    return request;
  } catch {
    return line;
  }
}

function failureText(error) {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return `${typeof error === 'string' ? 'Error' : typeof error}: ${String(error)}`;
}

class Conversation {
  /**
   * Starts the process. `onEnd(ended)` is told when it ends and resolves to
   * whether it started it again; `onCallbackError(error)` is given what a
   * callback threw when no call fails for it.
   */
  constructor(command, { cwd, stderr, options, onEnd, onCallbackError }) {
    this._command = command;
    this._options = { cwd, stderr, options };
    this._onEnd = onEnd;
    this.onCallbackError = onCallbackError;
    this.generation = 0; // Of the process: one more at each restart.
    this.lasting = new Map(); // Lasting callbacks, by name.
    this.closed = false;
    this.ended = null; // A SessionEnded for good.
    this.restarting = null; // A promise, while the process is started again.
    this._tag = 0;
    this._pending = new Map(); // Tag: Request, sent and not answered.
    this._levels = [new Level(null)];
    this._frames = [];
    this._out = [];
    this._outLength = 0;
    this._flushing = false;
    this._refd = false;
    this._unrefScheduled = false;
    this._dying = null; // {error, request}: an exit of the called code.
    this._start();
  }

  _start() {
    this.channel = new Channel(this._command, {
      ...this._options,
      onLine: (line) => this._line(line),
      onEnd: (end) => this._ended(end),
    });
    this.channel.waiting = () => this._pending.size > 0;
  }

  /** Resolves once the process runs. */
  started() { return this.channel.started(); }

  // Requests.

  /**
   * Sends the request whose members are the JSON text `body` (without its
   * braces) and resolves to its answer (passed through `decode` when
   * given). Rejects with CallFailed for an error document (or what a
   * callback of it threw), SessionEnded when the process ends. Options:
   * `callables` (callback name: function, for a call's own callbacks),
   * `signatures` (name: Signature), `callsBack` (the request may be called
   * back), `decode`, `replay` (a declaration made again while the process
   * is started again, which the other requests wait for).
   */
  request(body, options = {}) {
    if (this.restarting !== null && !options.replay) {
      // The process is being started again: requests wait for it.
      return this.restarting.then(() => this.request(body, options));
    }
    return new Promise((resolve, reject) => {
      const refused = this.refusal();
      if (refused !== null) {
        reject(refused);
        return;
      }
      const request = new Request(body, options, resolve, reject);
      if (this.lasting.size > 0) request.callsBack = true;
      const level = this._levels[this._levels.length - 1];
      request.level = level;
      if (level.queue.length === 0 && this._mayGo(level, request)) {
        this._send(request);
      } else {
        level.queue.push(request);
        this._ref();
      }
    });
  }

  /** Resolves to the result of the request whose members are `body`. */
  result(body, replay = false) {
    return this.request(body, { decode: (answer) => answer.result, replay });
  }

  /** Why no request can be made now (an Error), or null. */
  refusal() {
    if (this.closed) return new LibcallError('the session is closed');
    if (this.ended !== null) {
      const { status, signal, error } = this.ended;
      return new SessionEnded({ status, signal, error });
    }
    return null;
  }

  _mayGo(level, request) {
    if (level.outstanding === 0) return true;
    return !request.callsBack && level.alone === null;
  }

  _send(request) {
    const level = request.level;
    const tag = ++this._tag;
    const frame = level.frame;
    const head = frame !== null && frame.id !== undefined
      ? `{"tag": ${tag}, "in": ${frame.id}, ` : `{"tag": ${tag}, `;
    const line = head + request.body + '}\n';
    if (line.length > MAX_LINE / 3 && Buffer.byteLength(line) > MAX_LINE) {
      request.reject(new CallFailed(`the request line is longer than ${MAX_LINE} bytes`));
      this._drain(level);
      return;
    }
    request.tag = tag;
    request.line = line;
    request.body = null;
    this._pending.set(tag, request);
    level.outstanding++;
    level.last = request;
    if (request.callsBack) level.alone = request;
    this._ref();
    this._out.push(line);
    this._outLength += line.length;
    if (this._outLength > EAGER_FLUSH) {
      // Many requests made at once: libcall starts on them meanwhile.
      this._flush(false);
    } else if (!this._flushing) {
      this._flushing = true;
      queueMicrotask(() => this._flush());
    }
  }

  _flush(spin = true) {
    this._flushing = false;
    if (this._out.length === 0) return;
    const text = this._out.length === 1 ? this._out[0] : this._out.join('');
    this._out.length = 0;
    this._outLength = 0;
    this.channel.write(text, spin);
  }

  /** Sends what the level's queue may send now. */
  _drain(level) {
    while (level.queue.length > 0 && this._mayGo(level, level.queue[0])) {
      this._send(level.queue.shift());
    }
  }

  // Reading.

  _line(line) {
    try {
      if (line.startsWith('{"tag": ')) {
        this._answer(line);
        return;
      }
      if (line.startsWith('{"callback": ')) {
        this._callback(parseLine(line));
        return;
      }
    } catch (failed) {
      // A line that does not read, which libcall does not write.
      process.emitWarning(`libcall wrote a line this session cannot read (${failed.message})`);
      return;
    }
    if (line !== '') {
      process.emitWarning(`libcall answered a line this session did not send: ${line.slice(0, 200)}`);
    }
  }

  _answer(line) {
    let at = 8;
    let tag = 0;
    for (let c = line.charCodeAt(at); c >= 48 && c <= 57; c = line.charCodeAt(++at)) {
      tag = tag * 10 + c - 48;
    }
    const request = this._pending.get(tag);
    if (request === undefined) return; // Nobody waits for it now.
    let answer = null;
    let plain;
    if (line.startsWith(', "result": ', at) && PLAIN_SCALAR.test(plain = line.slice(at + 12, -1))) {
      if (request.decodeResult !== null && request.raised === null) {
        this._answered(request);
        let outcome;
        try {
          outcome = request.decodeResult(scalarOf(plain));
        } catch (failed) {
          request.reject(failed);
          return;
        }
        request.resolve(outcome);
        return;
      }
      answer = { result: scalarOf(plain) };
    } else {
      answer = parseLine(line);
      delete answer.tag;
    }
    this._answered(request);
    this._settle(request, answer);
  }

  /** Takes an answered request off its level, sending what waited for it. */
  _answered(request) {
    this._pending.delete(request.tag);
    const level = request.level;
    level.outstanding--;
    if (level.alone === request) level.alone = null;
    if (level.last === request) level.last = null;
    this._drain(level);
    if (level.frame !== null && level.outstanding === 0) this._unwind();
    if (this._pending.size === 0) this._idleMaybe();
  }

  _settle(request, answer) {
    const error = answer.error;
    if (error !== undefined) {
      if (typeof error === 'string' &&
          (error.startsWith(ENDED_BY_CALLED_CODE) || error.startsWith(ENDED_BY_TIME_LIMIT))) {
        // The process ends next: the request is answered by its end.
        this._dying = { error, request };
        this._ref();
        return;
      }
      request.reject(request.raised !== null ? request.raised : new CallFailed(error));
      return;
    }
    if (request.raised !== null) this.onCallbackError(request.raised);
    if (request.decode === null) {
      request.resolve(answer);
      return;
    }
    let outcome;
    try {
      outcome = request.decode(answer);
    } catch (failed) {
      request.reject(failed);
      return;
    }
    request.resolve(outcome);
  }

  // Callbacks.

  _callback(line) {
    const name = line.callback;
    const id = line.id;
    let fn;
    let signature;
    let served = null;
    if (id !== undefined) {
      const lasting = this.lasting.get(name);
      if (lasting !== undefined) {
        fn = lasting.fn;
        signature = lasting.signature;
      }
      for (let i = this._levels.length - 1; i >= 0 && served === null; i--) {
        served = this._levels[i].last;
      }
    } else {
      for (let i = this._levels.length - 1; i >= 0; i--) {
        const alone = this._levels[i].alone;
        if (alone !== null && alone.callables !== null && name in alone.callables) {
          fn = alone.callables[name];
          signature = alone.signatures !== null ? alone.signatures[name] : undefined;
          served = alone;
          break;
        }
      }
    }
    const frame = {
      id, name, served, generation: this.generation, done: false, reply: null,
      tail: id === undefined ? '}\n' : `, "id": ${id}}\n`,
    };
    this._frames.push(frame);
    this._levels.push(new Level(frame));
    if (fn === undefined) {
      this._failed(frame, new LibcallError(`no JavaScript function for the callback '${name}'`));
      return;
    }
    let value;
    try {
      value = fn(...(signature !== undefined ? signature.arguments(line.args) : line.args));
    } catch (thrown) {
      this._failed(frame, thrown);
      return;
    }
    if (value !== null && typeof value === 'object' && typeof value.then === 'function') {
      value.then((v) => this._returned(frame, v, signature),
        (thrown) => this._failed(frame, thrown));
    } else {
      this._returned(frame, value, signature);
    }
  }

  _returned(frame, value, signature) {
    let text;
    try {
      text = signature !== undefined ? signature.returned(value) : returnedAsIs(value);
    } catch (thrown) {
      this._failed(frame, thrown);
      return;
    }
    frame.reply = '{"return": ' + text + frame.tail;
    frame.done = true;
    this._unwind();
  }

  _failed(frame, thrown) {
    frame.reply = '{"return": null, "error": ' + JSON.stringify(failureText(thrown)) + frame.tail;
    frame.done = true;
    const served = frame.served;
    if (served !== null && this._pending.get(served.tag) === served) {
      if (served.raised === null) served.raised = thrown;
    } else if (frame.generation === this.generation) {
      this.onCallbackError(thrown);
    }
    this._unwind();
  }

  /**
   * Writes the returns of the innermost callbacks that have returned and
   * whose own requests are answered: the native code serves those inside
   * the callback, before it reads the return.
   */
  _unwind() {
    const frames = this._frames;
    let wrote = false;
    while (frames.length > 0 && frames[frames.length - 1].done) {
      const inside = this._levels[this._levels.length - 1];
      if (inside.outstanding > 0 || inside.queue.length > 0) break;
      const frame = frames.pop();
      const level = this._levels.pop();
      const below = this._levels[this._levels.length - 1];
      for (const request of level.queue) {
        request.level = below;
        below.queue.push(request);
      }
      if (frame.generation === this.generation) {
        this._out.push(frame.reply);
        wrote = true;
      }
      this._drain(below);
    }
    if (wrote) this._flush();
    this._idleMaybe();
  }

  // Keeping Node alive while an answer is awaited or a lasting callback lives.

  _ref() {
    if (!this._refd) {
      this._refd = true;
      this.channel.ref(true);
    }
  }

  _idleMaybe() {
    if (!this._refd || this._unrefScheduled || !this._idle()) return;
    this._unrefScheduled = true;
    setImmediate(() => {
      this._unrefScheduled = false;
      if (this._refd && this._idle()) {
        this._refd = false;
        this.channel.ref(false);
      }
    });
  }

  _idle() {
    return this._pending.size === 0 && this._frames.length === 0 && this._dying === null &&
      this.lasting.size === 0 && this._levels[0].queue.length === 0;
  }

  /** Keeps Node alive again (a lasting callback was made), or lets it go. */
  lastingChanged() {
    if (this.lasting.size > 0) this._ref();
    else this._idleMaybe();
  }

  // The end.

  /** The request the process was serving: the innermost outstanding one. */
  _served() {
    if (this._dying !== null) return this._dying.request;
    for (let i = this._levels.length - 1; i >= 0; i--) {
      const level = this._levels[i];
      if (level.alone !== null) return level.alone;
      if (level.outstanding > 0) {
        let oldest = null;
        for (const request of this._pending.values()) {
          if (request.level === level) { oldest = request; break; }
        }
        if (oldest !== null) return oldest;
      }
    }
    return null;
  }

  async _ended({ status, signal, error }) {
    const served = this._served();
    let why = this._dying !== null ? this._dying.error : error;
    const request = served !== null ? requestOf(served.line) : null;
    const waiting = [...this._pending.values()];
    for (const level of this._levels) waiting.push(...level.queue);
    if (this._dying !== null && !waiting.includes(this._dying.request)) {
      waiting.unshift(this._dying.request);
    }
    this._pending.clear();
    this._levels = [new Level(null)];
    this._frames = [];
    this._out.length = 0;
    this._outLength = 0;
    this._dying = null;
    const made = () => new SessionEnded({ status, signal, error: why, request });
    let restarted = false;
    if (!this.closed) {
      const ended = made();
      let finish;
      this.restarting = new Promise((resolve) => { finish = resolve; });
      try {
        restarted = await this._onEnd(ended, () => this._restart());
        why = ended.error;
      } finally {
        this.restarting = null;
        finish();
      }
    }
    if (!restarted) {
      this.ended = made();
      this._refd = false;
    }
    for (const request of waiting) {
      const ended = made();
      ended.restarted = restarted;
      request.reject(ended.refresh());
    }
  }

  /** A new process in place of the one that ended. */
  _restart() {
    this.generation++;
    this.lasting.clear();
    this._refd = false;
    this._start();
    return this.started();
  }

  /**
   * Ends the process within `timeout` milliseconds (Infinity: for ever),
   * even while a call runs or the process is stopped; the calls waiting
   * then reject with SessionEnded. Resolves to {status, signal}; again, the
   * same.
   */
  async close(timeout) {
    this.closed = true;
    for (;;) {
      if (this.restarting !== null) await this.restarting;
      const channel = this.channel;
      const exit = await channel.stop(timeout);
      if (this.restarting === null && this.channel === channel) {
        channel.ref(false);
        return exit;
      }
    }
  }
}

module.exports = { Conversation, ENDED_BY_CALLED_CODE, ENDED_BY_TIME_LIMIT, MAX_LINE, requestOf };
