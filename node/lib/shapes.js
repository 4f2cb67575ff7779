'use strict';
/**
 * C types as JavaScript values, and how a described value travels.
 *
 * libcall describes a value by its data_type (a type name, a structure
 * {"struct": [FIELD, ...]} or a union), a count for arrays and an encoding
 * for bytes. Shapes keeps a session's named types and the classes made for
 * its structures, and makes for a description its coders: text(value), the
 * JSON text of a JavaScript value, and decode(wire), the JavaScript value of
 * what libcall wrote. Integers of 64 bits and wider are BigInt both ways.
 */
const { numberText, jsonText, kindOf, textOfBytes } = require('./wire');

/** Objects that stand for an address (Memory, Callback) give it so. */
const ADDRESS = Symbol('libcall.address');

// The types whose counted values travel as base64 bytes.
const BYTE_TYPES = new Set(['unsigned char', 'signed char', 'uint8_t', 'int8_t']);
// The types whose counted room is read and written as raw bytes.
const RAW_TYPES = new Set([...BYTE_TYPES, 'char']);
const WIDE_INTEGERS = new Set([
  'long', 'unsigned long', 'long long', 'unsigned long long', 'int64_t',
  'uint64_t', 'size_t', 'ssize_t', 'intptr_t', 'uintptr_t', 'ptrdiff_t',
  '__int128', '__int128_t', 'unsigned __int128', '__uint128_t']);
const UNSIGNED_WIDE = new Set(['unsigned long', 'unsigned long long', 'uint64_t',
  'size_t', 'uintptr_t']);
const SIGNED_WIDE = new Set(['long', 'long long', 'int64_t', 'ssize_t', 'intptr_t',
  'ptrdiff_t']);
const FLOATING = new Set(['float', 'double', 'long double']);
const COMPLEX = new Set(['float _Complex', 'double _Complex', 'long double _Complex']);
// Arrays of these come back as the typed array of their element.
const TYPED_ARRAYS = new Map([
  ['signed char', Int8Array], ['int8_t', Int8Array],
  ['short', Int16Array], ['int16_t', Int16Array],
  ['unsigned short', Uint16Array], ['uint16_t', Uint16Array],
  ['int', Int32Array], ['int32_t', Int32Array],
  ['unsigned int', Uint32Array], ['uint32_t', Uint32Array],
  ['float', Float32Array], ['double', Float64Array],
  ...[...SIGNED_WIDE].map((t) => [t, BigInt64Array]),
  ...[...UNSIGNED_WIDE].map((t) => [t, BigUint64Array]),
]);

/** The address an object stands for, or undefined. */
function addressOf(value) {
  if (value !== null && typeof value === 'object' && typeof value[ADDRESS] === 'function') {
    return value[ADDRESS]();
  }
  return undefined;
}

/** A byte view (Uint8Array) of a buffer, typed array, DataView or ArrayBuffer; or null. */
function bytesView(value) {
  if (ArrayBuffer.isView(value)) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  if (value instanceof ArrayBuffer ||
      (typeof SharedArrayBuffer !== 'undefined' && value instanceof SharedArrayBuffer)) {
    return new Uint8Array(value);
  }
  return null;
}

function base64Of(view) {
  return Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString('base64');
}

/** Whether a value is a plain array or a typed array of numbers. */
function isList(value) {
  return Array.isArray(value) || (ArrayBuffer.isView(value) && !(value instanceof DataView));
}

/**
 * The base of the classes that Session.struct() makes: one property a
 * field, set from an object (`new Point({ x: 1, y: 2 })`); a field left out
 * is null, which libcall writes as zero.
 */
class Struct {
  constructor(values) {
    const fields = this.constructor.fields;
    if (values !== undefined && values !== null) {
      if (typeof values !== 'object') {
        throw new TypeError(`${this.constructor.name} is made from an object of its fields`);
      }
      for (const key of Object.keys(values)) {
        if (!fields.includes(key)) {
          throw new TypeError(`${this.constructor.name} has no field ${JSON.stringify(key)}`);
        }
      }
    }
    for (const name of fields) {
      const value = values ? values[name] : undefined;
      this[name] = value === undefined ? null : value;
    }
  }
}

/** A class name for a C type name: "struct point" is point. */
function className(typeName) {
  const last = typeName ? typeName.split(' ').pop() : 'anonymous';
  const name = last.replace(/[^A-Za-z0-9_$]/g, '_');
  return /^[A-Za-z_$]/.test(name) ? name : '_' + name;
}

/** The named types and structure classes of one session. */
class Shapes {
  constructor() {
    this.types = new Map(); // Name: data_type, as declared.
    this.classes = new Map(); // Name: class, for structures.
    this.inline = new Map(); // A structure's text: its class.
  }

  /**
   * Learns the types a declaration's answer lists ({type, data_type}),
   * making a class for each structure; returns the classes made, in order.
   */
  learn(types) {
    const made = [];
    for (const { type, data_type: dataType } of types || []) {
      this.types.set(type, dataType);
      const cls = this.classOf(type);
      if (cls !== null) {
        this.classes.set(type, cls);
        made.push(cls);
      }
    }
    return made;
  }

  /** What a type name stands for at last: a scalar's name or a record's description. */
  resolve(dataType) {
    for (let i = 0; i < 64 && typeof dataType === 'string' && this.types.has(dataType); i++) {
      dataType = this.types.get(dataType);
    }
    return dataType;
  }

  /** The class of a structure's data_type (named or inline), or null for anything else. */
  classOf(dataType) {
    if (typeof dataType === 'string') {
      const known = this.classes.get(dataType);
      if (known !== undefined) return known;
      const resolved = this.resolve(dataType);
      if (resolved === dataType || !resolved || typeof resolved !== 'object') return null;
      // A typedef of a named structure (z_stream of struct z_stream_s) is
      // that structure's class.
      const next = this.types.get(dataType);
      const named = typeof next === 'string' ? this.classOf(next) : null;
      const cls = named || (resolved.struct ? this.make(dataType, resolved.struct) : null);
      if (cls !== null) this.classes.set(dataType, cls);
      return cls;
    }
    if (dataType && typeof dataType === 'object' && dataType.struct) {
      const key = JSON.stringify(dataType);
      let cls = this.inline.get(key);
      if (cls === undefined) {
        cls = this.make('', dataType.struct);
        this.inline.set(key, cls);
      }
      return cls;
    }
    return null;
  }

  /**
   * The fields a structure's value names: its named ones, and those of its
   * anonymous members (fields without a name whose data_type is a record,
   * inline or named), in their place, as libcall reads and writes them.
   */
  namedFields(fields, depth = 0) {
    const named = [];
    for (const field of fields) {
      if (field.name !== undefined) {
        named.push(field);
        continue;
      }
      const record = this.resolve(field.data_type);
      if (depth < 64 && record && typeof record === 'object') {
        named.push(...this.namedFields(record.struct || record.union || [], depth + 1));
      }
    }
    return named;
  }

  make(typeName, fields) {
    const name = className(typeName);
    const named = this.namedFields(fields);
    const cls = { [name]: class extends Struct {} }[name];
    Object.defineProperties(cls, {
      fields: { value: Object.freeze(named.map((f) => f.name)) },
      typeName: { value: typeName },
      description: { value: named },
    });
    let coders = null;
    const shapes = this;
    Object.defineProperty(cls, 'coders', {
      get() {
        if (coders === null) {
          coders = named.map((field) => [field.name, shapes.coders(field)]);
        }
        return coders;
      },
    });
    return cls;
  }

  /**
   * {text, decode} for the values of `description` (a parameter's, a
   * result's, a field's or a memory request's).
   */
  coders(description) {
    const dataType = description.data_type;
    const counted = 'count' in description;
    if (description.encoding === 'base64') {
      return { text: base64Text, decode: bytesDecode };
    }
    const base = this.resolve(dataType);
    if (counted && BYTE_TYPES.has(base)) {
      // Fields and callback arguments carry bytes as arrays.
      return { text: byteListText, decode: (v) => (v === null ? null : Buffer.from(v)) };
    }
    if (base === 'char' && (counted || !description.is_pointer || description.is_text)) {
      return { text: textText, decode: same };
    }
    const record = this.recordCoders(dataType, base);
    const one = record !== null ? record : scalarCoders(base, description.is_pointer);
    if (counted) return listCoders(one, base, record !== null);
    if (description.is_pointer && record === null) {
      // A box of one value takes its value, or a list (a box as long as it).
      return {
        text: (v) => (isList(v) ? listText(v, one.text) : one.text(v)),
        decode: one.decode,
      };
    }
    return one;
  }

  recordCoders(dataType, base) {
    const cls = this.classOf(dataType);
    if (cls !== null) {
      return {
        text: (v) => recordText(v, cls.coders, cls.name),
        decode: (v) => {
          if (v === null || v === undefined) return null;
          const instance = Object.create(cls.prototype);
          for (const [name, coder] of cls.coders) {
            const field = v[name];
            instance[name] = field === undefined ? null : coder.decode(field);
          }
          return instance;
        },
      };
    }
    if (base && typeof base === 'object' && base.union) {
      const fields = base.union.filter((f) => f.name !== undefined)
        .map((f) => [f.name, this.coders(f)]);
      return {
        text: (v) => recordText(v, fields, 'the union'),
        decode: (v) => {
          if (v === null || v === undefined) return null;
          const object = {};
          for (const [name, coder] of fields) {
            if (v[name] !== undefined) object[name] = coder.decode(v[name]);
          }
          return object;
        },
      };
    }
    return null;
  }
}

function same(v) { return v; }

function recordText(value, coders, what) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new TypeError(`${what} is given as an object of its fields, not a ${kindOf(value)}`);
  }
  const members = [];
  for (const [name, coder] of coders) {
    const field = value[name];
    if (field !== null && field !== undefined) {
      members.push(JSON.stringify(name) + ': ' + coder.text(field));
    }
  }
  if (!(value instanceof Struct)) {
    for (const key of Object.keys(value)) {
      if (!coders.some(([name]) => name === key)) {
        throw new TypeError(`${what} has no field ${JSON.stringify(key)}`);
      }
    }
  }
  return '{' + members.join(', ') + '}';
}

function listText(list, text) {
  const parts = new Array(list.length);
  for (let i = 0; i < list.length; i++) parts[i] = text(list[i]);
  return '[' + parts.join(', ') + ']';
}

function listCoders(one, base, isRecord) {
  const Typed = isRecord ? undefined : TYPED_ARRAYS.get(base);
  return {
    text: (v) => {
      if (!isList(v)) {
        throw new TypeError(`an array is given as an array or a typed array, not a ${kindOf(v)}`);
      }
      return listText(v, one.text);
    },
    decode: (v) => {
      if (v === null || v === undefined) return null;
      if (Typed !== undefined) {
        const typed = new Typed(v.length);
        const wide = Typed === BigInt64Array || Typed === BigUint64Array;
        for (let i = 0; i < v.length; i++) typed[i] = wide ? BigInt(v[i]) : v[i];
        return typed;
      }
      return one.decode === same ? v : v.map(one.decode);
    },
  };
}

function base64Text(value) {
  const view = bytesView(value);
  if (view !== null) return '"' + base64Of(view) + '"';
  if (Array.isArray(value)) return '"' + Buffer.from(value).toString('base64') + '"';
  throw new TypeError(`bytes are given as a Buffer, a typed array or an ArrayBuffer, not a ${kindOf(value)}`);
}

function bytesDecode(value) {
  return value === null || value === undefined ? null : Buffer.from(value, 'base64');
}

function byteListText(value) {
  const view = bytesView(value);
  if (view !== null) return '[' + Array.prototype.join.call(view, ', ') + ']';
  if (Array.isArray(value)) return jsonText(value);
  throw new TypeError(`bytes are given as a Buffer, a typed array or an array, not a ${kindOf(value)}`);
}

/** A text for a char parameter: a string, or bytes (every byte kept). */
function textText(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  const view = bytesView(value);
  if (view !== null) return JSON.stringify(textOfBytes(view));
  throw new TypeError(`a text is a string or a Buffer, not a ${kindOf(value)}`);
}

function integerText(value) {
  switch (typeof value) {
    // -0 is JavaScript's zero too: an integer has one.
    case 'number': return value === 0 ? '0' : numberText(value);
    case 'bigint': return value.toString();
    case 'boolean': return value ? 'true' : 'false';
    default:
  }
  throw new TypeError(`an integer is a number or a BigInt, not a ${kindOf(value)}`);
}

function addressText(value) {
  if (value === null) return '0';
  const address = addressOf(value);
  return address !== undefined ? address.toString() : integerText(value);
}

function floatingText(value) {
  if (typeof value === 'number') return numberText(value);
  // Exact texts ("0x1.8p+1", "nan(0x1)") give a value's every bit.
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'bigint' || typeof value === 'boolean') return integerText(value);
  throw new TypeError(`a floating value is a number (or an exact text), not a ${kindOf(value)}`);
}

function floatText(value) {
  return typeof value === 'number' ? numberText(Math.fround(value)) : floatingText(value);
}

function wideDecode(value) {
  return typeof value === 'bigint' || value === null ? value : BigInt(value);
}

/** {text, decode} for one value of the scalar type `base` (resolved). */
function scalarCoders(base, isPointer) {
  if (WIDE_INTEGERS.has(base)) {
    const text = base === 'unsigned long' && !isPointer ? addressText : integerText;
    return { text, decode: wideDecode };
  }
  if (base === 'float') return { text: floatText, decode: same };
  if (FLOATING.has(base)) return { text: floatingText, decode: same };
  if (COMPLEX.has(base)) {
    const part = base === 'float _Complex' ? floatText : floatingText;
    return {
      text: (v) => {
        if (!isList(v) || v.length !== 2) {
          throw new TypeError(`a complex value is given as [re, im], not a ${kindOf(v)}`);
        }
        return '[' + part(v[0]) + ', ' + part(v[1]) + ']';
      },
      decode: same,
    };
  }
  if (base === 'bool') return { text: (v) => jsonText(Boolean(v)), decode: same };
  return { text: integerText, decode: same };
}

module.exports = {
  ADDRESS, BYTE_TYPES, RAW_TYPES, TYPED_ARRAYS, WIDE_INTEGERS, Shapes, Struct,
  addressOf, bytesView, base64Of, isList, integerText, addressText, textText,
};
