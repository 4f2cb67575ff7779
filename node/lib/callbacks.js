'use strict';
/**
 * JavaScript functions that native code calls back.
 *
 * A function passed where C takes a function pointer serves the call it is
 * passed to: libcall makes a C function for the request, and each time
 * native code calls it a callback line reaches the session, whose
 * arguments the function gets (read as the signature says) and whose
 * return it answers, at once or when the promise it returns settles. A
 * Callback, made by session.callback(), lives until it is freed: native
 * code may keep it and call it during any later call, or between calls, on
 * any thread.
 */
const { ADDRESS, addressText } = require('./shapes');
const { jsonText } = require('./wire');

/** A callback's signature as libcall reads it, with the conversions of its values. */
class Signature {
  /** `fn` is libcall's {params, return_type}; `shapes` the session's. */
  constructor(shapes, fn) {
    this.function = fn;
    this.decoders = fn.params.map((p) => shapes.coders(p).decode);
    const result = fn.return_type;
    this.void = result === '' || result === undefined;
    // A pointer a callback returns is an address, as libcall takes it.
    this.encode = this.void ? null
      : result.is_pointer ? addressText : shapes.coders(result).text;
  }

  /** The JavaScript arguments for the values of a callback line. */
  arguments(values) {
    const decoders = this.decoders;
    const args = new Array(values.length);
    for (let i = 0; i < values.length; i++) {
      const decode = decoders[i];
      args[i] = decode === undefined ? values[i] : decode(values[i]);
    }
    return args;
  }

  /** The JSON text the callback's line is answered with, for what the function returned. */
  returned(value) {
    if (this.void) return 'null';
    if (value === undefined) value = null;
    return this.encode(value);
  }
}

/** The answer's text without a signature to convert by. */
function returnedAsIs(value) {
  return jsonText(value === undefined ? null : value);
}

/**
 * A callback that lives until free() or the end of its session. `address`
 * is its C function pointer, a BigInt: pass the Callback itself where a
 * declared function takes a function pointer or an address. `function` is
 * the signature it was read as. Its function may be called from any thread
 * of the library; its calls are served on the event loop, one at a time.
 */
class Callback {
  constructor(session, name, address, signature, fn) {
    this._session = session;
    this.name = name;
    this.address = address;
    this.signature = signature;
    this.function = signature.function;
    this.fn = fn;
    this._generation = session._generation;
    this.freed = false;
  }

  [ADDRESS]() {
    this._session._checkAlive(this._generation, 'callback');
    return this.address;
  }

  /**
   * Gives the callback back: native code that calls it after ends the
   * session. Rejects with CallFailed while a call of it is being answered.
   */
  async free() {
    if (this.freed) return;
    await this._session._freeCallback(this);
  }

  toString() {
    return `Callback ${this.name} at 0x${this.address.toString(16)}${this.freed ? ' (freed)' : ''}`;
  }
}

/** A short name for a function, for the names of its callbacks. */
function describe(fn) {
  const name = (fn && fn.name) || 'callback';
  return name.replace(/[^A-Za-z0-9_]/g, '_') || 'callback';
}

module.exports = { Signature, Callback, describe, returnedAsIs };
