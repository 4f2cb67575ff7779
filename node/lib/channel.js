'use strict';
/**
 * One libcall session process and the pipes to it.
 *
 * Lines go to its standard input and come from its standard output, each
 * handed whole to `onLine`; what it writes to standard error (the called
 * code's own printing, and an error document when it ends abnormally) is
 * passed on as it comes, and its last part kept, so that the end can be
 * told. The process runs in a session of its own, so that a terminal's
 * Ctrl-C reaches the Node program and not the native code.
 *
 * Waiting for an answer costs a wake-up of the Node process, which on most
 * machines is most of a round trip: just after writing, with a second
 * processor to run libcall meanwhile, the channel reads the pipe itself for
 * a little while (SPIN) rather than sleeping in the event loop; never for
 * longer than CHAIN at a stretch, so that timers and other events still
 * come between.
 */
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { ProgramNotFound } = require('./errors');

const SPIN_NS = 200000n; // How long to read the pipe for an answer after writing.
const CHAIN_NS = 2000000n; // How long answers may be read so without the event loop.
const KEPT_ERRORS = 1 << 20; // Of standard error, to find the error document in.
const PROCESSORS = typeof os.availableParallelism === 'function'
  ? os.availableParallelism() : os.cpus().length;
const now = process.hrtime.bigint;

// Channels whose process a call may still be running in when Node exits:
// their process groups are ended with it.
const running = new Set();
process.on('exit', () => {
  for (const channel of running) if (channel.waiting()) channel.kill();
});

class Channel {
  /**
   * Starts `command` with --session in `cwd`. `onLine(text)` is given each
   * line of its output; `onEnd({status, signal, error})` is told once, when
   * it has ended and its output is read. `stderr` is where its standard
   * error goes: the Node process's own when undefined, else a writable
   * stream, a descriptor, or null to drop it. `options` are the program's
   * own (--timeout, --ulimit, --sandbox), before --session.
   */
  constructor(command, { cwd, stderr, onLine, onEnd, options = [] }) {
    this.onLine = onLine;
    this.onEnd = onEnd;
    this.ended = false;
    this.exit = null; // {status, signal}, once the process has ended.
    this.waiting = () => false; // Whether an answer is awaited: set by the owner.
    this._rest = '';
    this._errors = [];
    this._errorsSize = 0;
    this._stderr = stderr === undefined ? process.stderr : stderr;
    this._outputEnded = false;
    this._errorsEnded = false;
    this._chainStart = -1n;
    this._spinBuffer = null;
    this._taking = false; // Inside _take: a write there spins after it.
    this._spinWanted = false;
    this._exited = [];
    const [file, ...args] = command;
    const child = childProcess.spawn(file, [...args, ...options, '--session'], {
      cwd, stdio: ['pipe', 'pipe', 'pipe'], detached: true,
    });
    this.child = child;
    this.pid = child.pid;
    child.on('error', (error) => this._failed(error));
    child.stdin.on('error', () => {}); // EPIPE: told by the output's end.
    child.stdout.on('data', (chunk) => {
      this._take(chunk, chunk.length);
      if (this._spinWanted) this._spin();
    });
    child.stdout.on('end', () => { this._outputEnded = true; this._maybeEnded(); });
    child.stdout.on('error', () => { this._outputEnded = true; this._maybeEnded(); });
    child.stderr.on('data', (chunk) => this._keepError(chunk));
    child.stderr.on('end', () => { this._errorsEnded = true; this._maybeEnded(); });
    child.stderr.on('error', () => { this._errorsEnded = true; this._maybeEnded(); });
    child.on('exit', (status, signal) => {
      this.exit = { status, signal };
      running.delete(this);
      for (const resolve of this._exited.splice(0)) resolve(this.exit);
      // Output held open by a child of the process does not keep the end
      // from being told.
      setTimeout(() => {
        this._outputEnded = this._errorsEnded = true;
        this._maybeEnded();
      }, 200).unref();
      this._maybeEnded();
    });
    this._outFd = child.stdout._handle && typeof child.stdout._handle.fd === 'number'
      ? child.stdout._handle.fd : -1;
    this._canSpin = PROCESSORS > 1 && this._outFd >= 0;
    running.add(this);
    this._started = new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', (error) => {
        reject(error.code === 'ENOENT'
          ? new ProgramNotFound(`libcall was not found: cannot start ${JSON.stringify(command)}: ${error.message}`)
          : error);
      });
    });
    this._started.catch(() => {});
  }

  /** Resolves once the process runs; rejects with ProgramNotFound when it cannot start. */
  started() { return this._started; }

  _failed(error) {
    // spawn's own failure (ENOENT for a bare name not on PATH): the end.
    this.startError = error;
    if (this.exit === null) {
      this.exit = { status: null, signal: null };
      for (const resolve of this._exited.splice(0)) resolve(this.exit);
    }
    this._outputEnded = this._errorsEnded = true;
    running.delete(this);
    this._maybeEnded();
  }

  /** Keeps the event loop alive for the process (while answers are awaited). */
  ref(on) {
    const method = on ? 'ref' : 'unref';
    this.child[method]();
    for (const stream of [this.child.stdout, this.child.stderr, this.child.stdin]) {
      if (stream && typeof stream[method] === 'function') stream[method]();
    }
  }

  // Writing.

  /**
   * Writes `text` (whole lines); then, when an answer is awaited and the
   * write went out at once, reads the answer for a little while (see SPIN).
   */
  write(text, spin = true) {
    if (this.ended || this.exit !== null) return;
    const stdin = this.child.stdin;
    stdin.write(text);
    if (spin && this._canSpin && stdin.writableLength === 0 && this.waiting()) {
      if (this._taking) this._spinWanted = true;
      else this._spin();
    }
  }

  _spin() {
    this._spinWanted = false;
    let started = now();
    if (this._chainStart < 0n) {
      this._chainStart = started;
      setImmediate(() => { this._chainStart = -1n; });
    }
    if (this._spinBuffer === null) this._spinBuffer = Buffer.allocUnsafe(1 << 16);
    let deadline = started + SPIN_NS;
    const limit = Error.stackTraceLimit;
    for (;;) {
      if (started - this._chainStart > CHAIN_NS) return;
      let read;
      // Each empty read throws: without a stack to capture it costs less,
      // which shortens the wait after the answer comes.
      Error.stackTraceLimit = 0;
      try {
        read = fs.readSync(this._outFd, this._spinBuffer, 0, this._spinBuffer.length, null);
      } catch (error) {
        if ((error.code === 'EAGAIN' || error.code === 'EWOULDBLOCK') && (started = now()) < deadline) {
          continue;
        }
        return; // Nothing came in time, or the stream tells the rest.
      } finally {
        Error.stackTraceLimit = limit;
      }
      if (read === 0) return;
      this._take(this._spinBuffer, read);
      // What was handled may have written again (a callback's return):
      // then its answer is read in turn. Settled promises need the
      // microtasks to run first.
      if (!this._spinWanted) return;
      this._spinWanted = false;
      started = now();
      deadline = started + SPIN_NS;
    }
  }

  // Reading.

  _take(chunk, length) {
    this._taking = true;
    try {
      this._lines(chunk, length);
    } finally {
      this._taking = false;
    }
  }

  _lines(chunk, length) {
    let text = chunk.latin1Slice(0, length);
    if (this._rest !== '') {
      text = this._rest + text;
      this._rest = '';
    }
    let start = 0;
    let end;
    while ((end = text.indexOf('\n', start)) >= 0) {
      const line = text.slice(start, end);
      start = end + 1;
      this.onLine(line);
    }
    if (start < text.length) this._rest = text.slice(start);
  }

  _keepError(chunk) {
    this._errors.push(chunk);
    this._errorsSize += chunk.length;
    while (this._errorsSize > KEPT_ERRORS && this._errors.length > 1) {
      this._errorsSize -= this._errors.shift().length;
    }
    const target = this._stderr;
    try {
      if (typeof target === 'number') fs.writeSync(target, chunk);
      else if (target && typeof target.write === 'function') target.write(chunk);
    } catch { /* Whatever the target does, keep draining. */ }
  }

  _lastError() {
    const text = Buffer.concat(this._errors).toString('utf8');
    const at = text.lastIndexOf('{"error": ');
    if (at < 0) return null;
    const line = text.slice(at).split('\n', 1)[0];
    try {
      return JSON.parse(line).error;
    } catch {
      return null;
    }
  }

  _maybeEnded() {
    if (this.ended || this.exit === null || !this._outputEnded || !this._errorsEnded) return;
    this.ended = true;
    running.delete(this);
    if (this._rest !== '') {
      const rest = this._rest;
      this._rest = '';
      this.onLine(rest);
    }
    const { status, signal } = this.exit;
    this.onEnd({ status, signal, error: this._lastError() });
  }

  // The end.

  /** A promise of {status, signal} once the process has ended. */
  exited() {
    if (this.exit !== null) return Promise.resolve(this.exit);
    return new Promise((resolve) => this._exited.push(resolve));
  }

  /**
   * Ends the process at once, with what it started in its process group
   * (its session's, in which it was started), stopped or not.
   */
  kill() {
    if (this.exit !== null || this.pid === undefined) return;
    try {
      process.kill(-this.pid, 'SIGKILL');
    } catch {
      try { this.child.kill('SIGKILL'); } catch { /* Gone already. */ }
    }
  }

  /**
   * Ends the input and waits for the process, at most `timeout`
   * milliseconds (Infinity: for ever) before it is killed; {status, signal}.
   */
  async stop(timeout) {
    try { this.child.stdin.end(); } catch { /* Closed already. */ }
    if (this.exit !== null) return this.exit;
    let timer = null;
    if (Number.isFinite(timeout)) {
      timer = setTimeout(() => this.kill(), Math.max(0, timeout));
    }
    const exit = await this.exited();
    if (timer !== null) clearTimeout(timer);
    return exit;
  }
}

module.exports = { Channel };
