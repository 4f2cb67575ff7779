'use strict';
/**
 * A declared function's pointer arguments, as C means them.
 *
 * A pointer parameter takes null for the null pointer; a Memory, a
 * Callback, or a BigInt (where the pointer's values are no numbers) for an
 * address passed as it is; or a value copied in for the call: a string for
 * a text, a Buffer or typed array for bytes, an array or typed array for an
 * array, an object for a structure, a number for a box of one. What
 * libcall reports after the call (the parameters that are not const) comes
 * back among the call's outputs, and a Buffer, typed array, array or
 * object given is filled in place too. An output parameter left out
 * (undefined) gets a box of its own, at zero.
 */
const { addressOf, bytesView, isList, Struct } = require('./shapes');
const { bytesOfText, kindOf } = require('./wire');

/** Whether a parameter's description is a pointer's: a text, a box, a buffer, a pointer to void. */
function isPointer(description) {
  return Boolean(description.is_pointer) || description.data_type === 'char';
}

/** How one pointer parameter's arguments travel, and what comes back. */
class Pointer {
  constructor(description, shapes) {
    const dataType = description.data_type;
    const base = shapes.resolve(dataType);
    const counted = 'count' in description;
    this.text = !description.is_pointer; // A char by value: a text.
    this.void = base === 'void';
    this.record = shapes.classOf(dataType) !== null ||
      (base !== null && typeof base === 'object');
    // A box of one scalar takes a number as its value.
    this.scalarBox = !this.text && !this.void && !counted && !this.record;
    this.reported = Boolean(description.is_pointer) && description.is_in === false;
    // An output box of a size it knows is its own when left out; null
    // passes the null pointer there.
    this.nullIsBox = this.reported && (!counted || description.count !== null);
    this.textBuffer = base === 'char' && counted;
    this.coders = shapes.coders(description);
  }

  /**
   * The JSON text of what travels for `value`, and whether it is an
   * address (or the null pointer), which libcall passes as it is and
   * reports nothing of. Throws TypeError for what the parameter cannot take.
   */
  wire(value) {
    if (value === undefined) {
      if (this.nullIsBox) return ['null', false];
      throw new TypeError('the argument is undefined (null is the null pointer)');
    }
    if (value === null) {
      if (!this.nullIsBox) return ['null', true];
      return [this.record ? '0' : '{"address": 0}', true];
    }
    let address = addressOf(value);
    if (address === undefined && typeof value === 'bigint' && !this.scalarBox) address = value;
    if (address !== undefined) {
      return [this.scalarBox ? `{"address": ${address}}` : address.toString(), true];
    }
    if (typeof value === 'number' && !this.scalarBox && !this.record && !this.text) {
      throw new TypeError('an address is a BigInt (or a Memory, a Callback, null), not a number');
    }
    if (this.void) {
      throw new TypeError('a pointer to void takes an address (a Memory, a Callback, ' +
        `a BigInt) or null, not a ${kindOf(value)}`);
    }
    return [this.coders.text(value), false];
  }

  /**
   * The value reported for the argument `given`; a Buffer, typed array,
   * array or object given is filled in place (and is what is returned).
   */
  back(given, reported) {
    const value = this.coders.decode(reported);
    if (given === null || typeof given !== 'object') return value;
    if (this.textBuffer && typeof value === 'string') {
      const view = bytesView(given);
      if (view !== null) {
        const bytes = bytesOfText(value);
        view.set(bytes.subarray(0, view.length));
        if (bytes.length < view.length) view[bytes.length] = 0;
      }
      return value;
    }
    if (Buffer.isBuffer(value)) {
      const view = bytesView(given);
      if (view !== null) {
        view.set(value.subarray(0, view.length));
        return given;
      }
      if (Array.isArray(given)) {
        fill(given, value);
        return given;
      }
      return value;
    }
    if (isList(given) && isList(value)) {
      fill(given, value);
      return given;
    }
    if (this.record && value !== null && typeof value === 'object' && !isList(given)) {
      if (given instanceof Struct && Object.getPrototypeOf(given) !== Object.getPrototypeOf(value)) {
        return value;
      }
      for (const key of Object.keys(value)) given[key] = value[key];
      return given;
    }
    return value;
  }
}

function fill(target, values) {
  const length = Math.min(target.length, values.length);
  for (let i = 0; i < length; i++) target[i] = values[i];
}

module.exports = { Pointer, isPointer };
