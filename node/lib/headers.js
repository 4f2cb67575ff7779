'use strict';
/**
 * Whole C headers and texts, declared in one request.
 *
 * A Header holds what a header (or a C text) declares: each function a
 * property (an async function, as Library.declare() makes them), each
 * enumeration and macro constant a property (a number, a BigInt past
 * 2^53), each structure a property (its class, as Session.struct() makes
 * them). C keeps functions, constants and typedefs in one namespace and
 * tags in another: "struct point" is the property `point` unless a
 * function, a constant or a typedef holds that name; `types` has every
 * structure by its C name. A macro that names a function (gmp's `#define
 * mpz_init __gmpz_init`) is that function's property too.
 */
const util = require('node:util');
const { CallFailed } = require('./errors');
const { Library, makeFunction } = require('./functions');

/** The functions an answer declares: every member's, or a one-function text's. */
function functionsOf(answer) {
  if (Array.isArray(answer.functions)) return answer.functions;
  if (answer.id !== undefined) return [answer];
  return [];
}

/**
 * What a header or a C text declares. Its declared names are its own
 * enumerable properties (`z.crc32`, `z.Z_OK`, `z.z_stream`); they are found
 * in `functions`, `constants` and `types` (structures by C name: "struct
 * z_stream_s") too, where alone a name is found that the Header's own
 * members hold (`source`, `types`, `then`, `toString`...). `aliases` maps
 * each macro that names a declared function to that function's name.
 * `notFound` lists the functions its libraries do not export,
 * `passedOver` what was passed over and why ({name, kind, why}).
 */
class Header {
  constructor(session, libraries, source, request) {
    const hidden = (value) => ({ value, enumerable: false });
    Object.defineProperties(this, {
      _session: hidden(session),
      _request: hidden(request),
      _states: hidden(new Map()), // A function's name: its handle's state.
      source: hidden(source),
      libraries: hidden(libraries),
      functions: hidden(Object.create(null)),
      constants: hidden(Object.create(null)),
      aliases: hidden(Object.create(null)),
      types: hidden(Object.create(null)),
      notFound: hidden([]),
      passedOver: hidden([]),
    });
  }

  toString() { return `Header ${this._label()}`; }

  /** Its header's name, or the beginning of its text. */
  _label() {
    const source = this.source;
    const shown = source.length > 60 ? source.slice(0, 57) + '...' : source;
    return shown === source && !/[\n"]/.test(source) ? source : JSON.stringify(shown);
  }

  [util.inspect.custom]() {
    return `${this}: ${Object.keys(this.functions).length} functions, ` +
      `${Object.keys(this.constants).length} constants, ${Object.keys(this.types).length} types`;
  }

  // What a session asks of it.

  /** Takes in the answer to its declaration. */
  _read(answer) {
    const session = this._session;
    session._shapes.learn(answer.types);
    for (const { type } of answer.types || []) {
      const cls = session._shapes.classes.get(type);
      if (cls !== undefined) this.types[type] = cls;
    }
    for (const { name, value } of answer.constants || []) this.constants[name] = value;
    for (const { name, func_name: funcName } of answer.aliases || []) this.aliases[name] = funcName;
    this.notFound.push(...(answer.not_found || []));
    this.passedOver.push(...(answer.passed_over || []));
    const byPath = new Map(this.libraries.map((library) => [library.path, library]));
    for (const one of functionsOf(answer)) {
      let library = byPath.get(one.lib_path !== undefined ? one.lib_path : this.libraries[0].path);
      if (library === undefined) {
        library = new Library(session, one.lib_path);
        byPath.set(one.lib_path, library);
      }
      const { call, state } = makeFunction(session, library, this.source, one, false, undefined);
      this.functions[one.func_name] = call;
      this._states.set(one.func_name, state);
    }
    this._name();
  }

  /** Makes the declared names its properties, C's namespaces taken in turn. */
  _name() {
    const names = new Map();
    // Tags first, so that the ordinary names take their place.
    for (const [name, cls] of Object.entries(this.types)) {
      if (name.startsWith('struct ') || name.startsWith('union ')) names.set(name.split(' ').pop(), cls);
    }
    for (const [name, cls] of Object.entries(this.types)) {
      if (!name.includes(' ')) names.set(name, cls);
    }
    for (const [name, value] of Object.entries(this.constants)) names.set(name, value);
    for (const [alias, name] of Object.entries(this.aliases)) {
      if (name in this.functions) names.set(alias, this.functions[name]);
    }
    for (const [name, call] of Object.entries(this.functions)) names.set(name, call);
    for (const [name, value] of names) {
      // `then` would make the Header a thenable, which await would call.
      if (name in this || name === 'then') continue;
      Object.defineProperty(this, name, { value, enumerable: true });
    }
  }

  /**
   * Declares it again (a session restarting): its functions get their new
   * handles; one declared no more, or all when the declaration fails,
   * cannot be called, and say why.
   */
  async _redeclare() {
    let answer;
    try {
      answer = await this._session._result(this._request, true);
    } catch (fault) {
      if (fault instanceof CallFailed) {
        for (const state of this._states.values()) {
          state.handle = null;
          state.lost = fault.message;
        }
      }
      throw fault;
    }
    const handles = new Map(functionsOf(answer).map((one) => [one.func_name, one.id]));
    for (const [name, state] of this._states) {
      const handle = handles.get(name);
      state.handle = handle === undefined ? null : handle;
      state.lost = handle === undefined ? 'declared no more' : null;
    }
  }
}

module.exports = { Header };
