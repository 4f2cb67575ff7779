'use strict';
/**
 * Libraries, and the functions declared in them.
 *
 * A Library is a shared library's name or path; declare() reads a C
 * prototype (libcall reads it, the way the library's header declares it)
 * and gives an async function, called with its arguments alone: it
 * resolves to the result, or, when the function has outputs, to an array
 * of the result and the values it left in them, in order.
 */
const { Callback, Signature } = require('./callbacks');
const { SessionEnded } = require('./errors');
const { Pointer, isPointer } = require('./pointers');
const { ADDRESS, addressOf, bytesView } = require('./shapes');
const { jsonText, kindOf, textOfBytes } = require('./wire');

/** A shared library of a session, by the name or path the loader takes. */
class Library {
  constructor(session, path) {
    this._session = session;
    this.path = path;
  }

  /**
   * Resolves to the function that the C prototype `c` declares ("double
   * frexp(double x, _Out_ int *exp)"), found in this library. Structures
   * it names must have been declared (session.struct). With `errno: true`
   * each call resolves to {value, errno}: its outcome, and errno as the
   * call left it (set to 0 just before). With `timeout` (seconds), a call
   * running longer ends the process, and rejects with SessionEnded
   * (status 3; with restart, a new process goes on). Rejects with CallFailed for a
   * prototype that does not read, a function the library lacks, a type it
   * does not know.
   */
  declare(c, { errno = false, timeout } = {}) {
    return this._session._declareFunction(this, c, errno, timeout);
  }

  /**
   * Resolves to a Header of every function, constant and structure that the
   * header `header` declares, as the system's C preprocessor reads it, its
   * functions found in this library: as session.include(header, this,
   * { defines, flags }) does.
   */
  include(header, options = {}) {
    return this._session._include(header, this, options);
  }

  /**
   * Resolves to a Header of what the C text `c` declares (many functions,
   * structures, enumerations, constants), its functions found in this
   * library: as session.cdef(c, this) does.
   */
  cdef(c) {
    return this._session._cdef(c, this);
  }

  toString() { return `Library ${this.path}`; }
}

function isCallback(description) {
  const dataType = description.data_type;
  return dataType !== null && typeof dataType === 'object' && 'function' in dataType;
}

/** The parameter object of a variadic argument, typed by its JavaScript type unless it is one. */
function variadicText(value) {
  if (typeof value === 'number') {
    const int = Number.isInteger(value) && value >= -(2 ** 31) && value < 2 ** 31 &&
      !Object.is(value, -0);
    return `{"data_type": "${int ? 'int' : 'double'}", "is_pointer": false, "value": ${jsonText(value)}}`;
  }
  if (typeof value === 'bigint') {
    return `{"data_type": "long long", "is_pointer": false, "value": ${value}}`;
  }
  if (typeof value === 'boolean') {
    return `{"data_type": "int", "is_pointer": false, "value": ${value ? 1 : 0}}`;
  }
  if (typeof value === 'string') {
    return `{"data_type": "char", "is_pointer": false, "value": ${JSON.stringify(value)}}`;
  }
  const view = bytesView(value);
  if (view !== null) {
    return `{"data_type": "char", "is_pointer": false, "value": ${JSON.stringify(textOfBytes(view))}}`;
  }
  const address = addressOf(value);
  if (address !== undefined) {
    return `{"data_type": "unsigned long", "is_pointer": false, "value": ${address}}`;
  }
  if (value !== null && typeof value === 'object' && 'data_type' in value) return jsonText(value);
  throw new TypeError(`a ${kindOf(value)} cannot be passed to a variadic function ` +
    '(give a parameter object: {data_type, is_pointer, value})');
}

/**
 * Makes the JavaScript function of a declaration: `answer` is libcall's
 * ({id, func_name, params, return_type, variadic}).
 */
function makeFunction(session, library, c, answer, errno, timeout) {
  const shapes = session._shapes;
  const conversation = () => session._conversation;
  const state = {
    handle: answer.id,
    lost: null, // Why a restart could not declare it again.
  };
  const params = answer.params;
  const arity = params.length;
  const variadic = Boolean(answer.variadic);
  // Output parameters may be left out, each then starting at zero: the
  // positions of the others.
  const inputs = [];
  const texts = new Array(arity); // index: (value) => JSON text, for values.
  const pointers = new Array(arity); // index: Pointer.
  const callbacks = []; // [index, name, signature]
  params.forEach((param, index) => {
    if (isCallback(param)) {
      const name = param.name !== undefined ? param.name : `callback ${index + 1}`;
      callbacks.push([index, name, new Signature(shapes, param.data_type.function)]);
      inputs.push(index);
      return;
    }
    if (isPointer(param)) {
      pointers[index] = new Pointer(param, shapes);
      if (!(param.is_pointer && param.is_in === false && param.count !== null)) inputs.push(index);
      return;
    }
    texts[index] = shapes.coders(param).text;
    inputs.push(index);
  });
  const anyPointer = pointers.some(Boolean);
  const result = answer.return_type === '' ? null : shapes.coders(answer.return_type).decode;
  const signatures = {};
  for (const [, name, signature] of callbacks) signatures[name] = signature;
  const callsBack = callbacks.length > 0;
  const name = answer.func_name;

  /** The request's members, the functions it passes for callbacks, and the reported arguments given. */
  function line(args) {
    if (state.handle === null) {
      throw new SessionEnded({
        error: `${name} could not be declared again when the session started again: ${state.lost}`,
      });
    }
    let fixed = args;
    let extra = null;
    if (variadic && args.length > arity) {
      fixed = args.slice(0, arity);
      extra = args.slice(arity);
    }
    let values;
    if (fixed.length === arity) {
      values = fixed;
    } else if (fixed.length === inputs.length) {
      values = new Array(arity);
      for (let i = 0; i < inputs.length; i++) values[inputs[i]] = fixed[i];
    } else {
      const counts = [...new Set([inputs.length, arity])].sort((a, b) => a - b);
      throw new TypeError(`${name}() takes ${counts.join(' or ')} arguments ` +
        `(its outputs may be left out), not ${fixed.length}`);
    }
    const parts = new Array(arity);
    let given = null;
    let callables = null;
    for (let i = 0; i < arity; i++) {
      const text = texts[i];
      if (text !== undefined) {
        parts[i] = text(values[i]);
        continue;
      }
      const pointer = pointers[i];
      if (pointer !== undefined) {
        const [wire, borrowed] = pointer.wire(values[i]);
        parts[i] = wire;
        if (pointer.reported && !borrowed) {
          if (given === null) given = [];
          given.push([i, values[i]]);
        }
      }
    }
    for (const [index, callbackName] of callbacks) {
      const value = values[index];
      if (typeof value === 'function') {
        if (callables === null) callables = {};
        callables[callbackName] = value;
        parts[index] = 'true'; // A callback of this call.
      } else if (value instanceof Callback) {
        value[ADDRESS](); // Alive, in this session's process.
        parts[index] = JSON.stringify(value.name);
      } else if (value === null) {
        parts[index] = 'null';
      } else if (typeof value === 'bigint') {
        parts[index] = value.toString();
      } else {
        throw new TypeError(`${name}(): argument ${index + 1} is a function pointer: ` +
          'give a function, a Callback, an address (BigInt) or null');
      }
    }
    let body = `"call": ${state.handle}, "args": [${parts.join(', ')}]`;
    if (extra !== null) body += `, "varargs": [${extra.map(variadicText).join(', ')}]`;
    return [body + limit, callables, given];
  }

  function outcome(answer, given) {
    let value = result !== null ? result(answer.result) : null;
    if (given !== null) {
      const entries = answer.out_params;
      const outcomes = [value];
      for (let k = 0; k < given.length; k++) {
        const [index, argument] = given[k];
        outcomes.push(pointers[index].back(argument, entries[k].value));
      }
      value = outcomes;
    }
    if (errno) return { value, errno: answer.errno };
    return value;
  }

  const decodeWithout = (answer) => outcome(answer, null);
  // A function of values alone, not variadic: its line made the quick way.
  const plain = !variadic && callbacks.length === 0 && !anyPointer && !timeout;
  // A time limit travels with each call, after its arguments.
  const limit = timeout ? `, "timeout": ${timeout}` : '';
  const plainOptions = {
    decode: decodeWithout,
    decodeResult: errno ? null : result !== null ? result : () => null,
  };
  const prefix = `"args": [`;

  function plainCall(args) {
    const talk = conversation();
    if (talk.restarting !== null || state.handle === null || args.length !== arity) return null;
    let body = `"call": ${state.handle}, ${prefix}`;
    try {
      for (let i = 0; i < arity; i++) body += (i === 0 ? '' : ', ') + texts[i](args[i]);
    } catch (failed) {
      return Promise.reject(failed);
    }
    return talk.request(body + ']', plainOptions);
  }

  function call(...args) {
    if (plain) {
      const made = plainCall(args);
      if (made !== null) return made;
    }
    const talk = conversation();
    if (talk.restarting !== null) return talk.restarting.then(() => call(...args));
    let made;
    try {
      made = line(args);
    } catch (failed) {
      return Promise.reject(failed);
    }
    const [body, callables, given] = made;
    return talk.request(body, {
      callables,
      signatures: callables !== null ? signatures : null,
      callsBack,
      decode: given === null && !anyPointer ? decodeWithout : (answer) => outcome(answer, given),
    });
  }

  /**
   * Calls the function once for each item of `items` (the argument itself
   * for a function of one argument, else an array of arguments), the calls
   * sent ahead of their answers; resolves to their outcomes, in order. The
   * first that fails rejects it once all have settled; a SessionEnded's
   * `answers` then holds the outcomes before it.
   */
  async function map(items) {
    const one = inputs.length === 1 && !variadic;
    const calls = [];
    for (const item of items) calls.push(one ? call(item) : call(...item));
    const settled = await Promise.allSettled(calls);
    const outcomes = [];
    for (const { status, value, reason } of settled) {
      if (status === 'rejected') {
        if (reason instanceof SessionEnded) reason.answers = outcomes;
        throw reason;
      }
      outcomes.push(value);
    }
    return outcomes;
  }

  Object.defineProperty(call, 'name', { value: name });
  Object.defineProperties(call, {
    map: { value: map },
    library: { value: library },
    c: { value: c },
    params: { value: params },
    returnType: { value: answer.return_type },
    variadic: { value: variadic },
    errno: { value: errno },
    timeout: { value: timeout || null },
    handle: { get: () => state.handle },
    callsBack: { value: callsBack },
  });
  return { call, state };
}

module.exports = { Library, makeFunction };
