'use strict';
/**
 * Memory in the session's process, reached by address.
 *
 * session.alloc() gives room that the session holds until it is freed;
 * session.at() views memory that native code owns (a pointer it
 * returned). Either is a Memory: its `address` is a BigInt, and it is
 * passed wherever a function takes an address.
 */
const { LibcallError } = require('./errors');
const { ADDRESS, RAW_TYPES, Struct, bytesView } = require('./shapes');
const { jsonText } = require('./wire');

// Bytes read or written a request at most: libcall's counted values of
// one request are at most this many.
const PIECE = 1 << 20;

/** A data_type as libcall takes it: a structure class stands for its type name. */
function typeName(dataType) {
  if (typeof dataType === 'function' && dataType.prototype instanceof Struct) {
    return dataType.typeName;
  }
  return dataType;
}

/**
 * Room at `address` holding `count` values of `dataType` (one value when
 * `count` is null). read() gives the values as the type says (a Buffer for
 * counted bytes and chars, a typed array or array for a count of others,
 * an instance of a structure's class); write() writes them; bytes() gives
 * its raw bytes; field() views one field of a structure. free() gives back
 * what alloc() gave. Memory of a process that ended is gone: using it
 * rejects with LibcallError.
 */
class Memory {
  constructor(session, address, dataType, count, owned) {
    this._session = session;
    this.address = BigInt(address);
    this.dataType = typeName(dataType);
    this.count = count === undefined ? null : count;
    this.owned = owned;
    this.freed = false;
    this._generation = session._generation;
  }

  [ADDRESS]() {
    this._check();
    return this.address;
  }

  toString() {
    const count = this.count === null ? '' : `[${this.count}]`;
    return `Memory ${JSON.stringify(this.dataType)}${count} at 0x${this.address.toString(16)}` +
      (this.freed ? ' (freed)' : '');
  }

  _check() {
    this._session._checkAlive(this._generation, 'memory');
    if (this.freed) throw new LibcallError(`${this} was freed`);
  }

  _description() {
    const description = { data_type: this.dataType };
    if (this.count !== null) description.count = this.count;
    return description;
  }

  _isBytes() {
    return this.count !== null && RAW_TYPES.has(this._session._shapes.resolve(this.dataType));
  }

  /** Its size in bytes, as the platform's C compiler lays it out. */
  async size() {
    const layout = await this._session.layout(this.dataType);
    return layout.size * (this.count === null ? 1 : this.count);
  }

  /** Its values: one, or `count` of them; a Buffer for counted bytes and chars. */
  async read() {
    this._check();
    if (this._isBytes()) return this._session._readBytes(this.address, this.count);
    const description = this._description();
    const value = await this._session._memory(
      `"read": ${this.address}, "as": ${jsonText(description)}`);
    return this._session._shapes.coders(description).decode(value);
  }

  /** The NUL-terminated text that starts at its address. */
  async readText() {
    this._check();
    return this._session._memory(
      `"read": ${this.address}, "as": {"data_type": "char", "is_text": true}`);
  }

  /**
   * Writes `value` as a box of its type and count takes it (the rest of a
   * count zeroed): a Buffer or typed array for bytes and chars, a string
   * for a char text, an array or typed array, an object for a structure.
   */
  async write(value) {
    this._check();
    const view = bytesView(value);
    if (this._isBytes() && view !== null) {
      if (view.length > this.count) {
        throw new LibcallError(`${view.length} bytes do not fit in ${this}`);
      }
      await this._session._writeBytes(this.address, this.count, view);
      return;
    }
    const description = this._description();
    const text = this._session._shapes.coders(description).text(value);
    await this._session._memory(
      `"write": ${this.address}, "as": ${jsonText(description).slice(0, -1)}, "value": ${text}}`);
  }

  /** Its raw bytes, a Buffer. */
  async bytes() {
    this._check();
    return this._session._readBytes(this.address, await this.size());
  }

  /** A view of the field `name` of the structure at its address. */
  async field(name) {
    this._check();
    const layout = await this._session.layout(this.dataType);
    for (const field of layout.fields || []) {
      if (field.name === name) {
        const cls = this._session._shapes.classOf(this.dataType);
        const description = cls ? cls.description.find((f) => f.name === name) : null;
        if (!description) break;
        return new Memory(this._session, this.address + BigInt(field.offset),
          description.data_type, field.count === undefined ? null : field.count, false);
      }
    }
    throw new LibcallError(`${JSON.stringify(this.dataType)} has no field ${JSON.stringify(name)}`);
  }

  /**
   * Gives back room that alloc() gave; freeing it twice does nothing.
   * Rejects with LibcallError for a view of memory that native code owns.
   */
  async free() {
    if (this.freed) return;
    if (!this.owned) throw new LibcallError(`${this} is not the session's to free`);
    this._check();
    await this._session._memory(`"free": ${this.address}`);
    this.freed = true;
  }
}

module.exports = { Memory, typeName, PIECE };
