'use strict';
/**
 * Lines of JSON as libcall reads and writes them. Values are written as
 * the program reads them: BigInt as its digits, -0 as -0.0, NaN and the
 * infinities as bare words. Answers are read exactly: an integer past
 * 2^53 is a BigInt, never a double on the way (JSON.parse would round it),
 * and the bare words are numbers.
 */

/** The JSON text of a number as libcall reads it. */
function numberText(value) {
  if (Number.isInteger(value)) {
    if (value === 0) return Object.is(value, -0) ? '-0.0' : '0';
    // String() writes 1e21 and above with an exponent, which an integer
    // parameter refuses: the exact digits of the double instead.
    return Math.abs(value) < 1e21 ? String(value) : BigInt(value).toString();
  }
  if (value !== value) return 'NaN';
  if (value === Infinity) return 'Infinity';
  if (value === -Infinity) return '-Infinity';
  return String(value);
}

/**
 * The JSON text of a plain value: null, booleans, numbers, BigInt,
 * strings, arrays and plain objects (their members that are not
 * undefined). Throws TypeError for anything else.
 */
function jsonText(value) {
  switch (typeof value) {
    case 'number': return numberText(value);
    case 'bigint': return value.toString();
    case 'string': return JSON.stringify(value);
    case 'boolean': return value ? 'true' : 'false';
    case 'object':
      if (value === null) return 'null';
      if (Array.isArray(value)) return '[' + value.map(jsonText).join(', ') + ']';
      if (Object.getPrototypeOf(value) === Object.prototype ||
          Object.getPrototypeOf(value) === null) {
        const members = [];
        for (const key of Object.keys(value)) {
          if (value[key] !== undefined) {
            members.push(JSON.stringify(key) + ': ' + jsonText(value[key]));
          }
        }
        return '{' + members.join(', ') + '}';
      }
      break;
    default:
  }
  throw new TypeError(`a ${kindOf(value)} cannot be sent to libcall`);
}

/** A short name of a value's kind, for messages. */
function kindOf(value) {
  if (value === null) return 'null';
  if (typeof value === 'object' || typeof value === 'function') {
    const name = value.constructor && value.constructor.name;
    return name || typeof value;
  }
  return typeof value;
}

// Integer tokens of 16 digits and more may not fit a double; NaN and the
// infinities are no JSON. A line with neither is read by JSON.parse.
const NEEDS_EXACT = /(?:^|[^.\d])\d{16}|NaN|Infinity/;

/** The value of one line of libcall's output, integers exact. */
function parseLine(line) {
  if (!NEEDS_EXACT.test(line)) return JSON.parse(line);
  return new ExactReader(line).whole();
}

/**
 * The value of the token `text` (a number or a literal), integers of 16
 * digits and more as BigInt when a double would not hold them.
 */
function scalarOf(text) {
  const first = text.charCodeAt(0);
  if (first === 110) return null; // null
  if (first === 116) return true;
  if (first === 102) return false;
  return numberOf(text);
}

function numberOf(text) {
  if (text.length >= 16 && /^-?\d+$/.test(text)) {
    const exact = BigInt(text);
    return Number.isSafeInteger(Number(exact)) ? Number(exact) : exact;
  }
  if (text === 'NaN') return NaN;
  if (text === 'Infinity') return Infinity;
  if (text === '-Infinity') return -Infinity;
  return Number(text);
}

/** A JSON reader of libcall's lines: bare NaN and infinities, exact integers. */
class ExactReader {
  constructor(text) {
    this.text = text;
    this.at = 0;
  }

  whole() {
    const value = this.value();
    this.blanks();
    if (this.at !== this.text.length) this.fail();
    return value;
  }

  fail() {
    throw new SyntaxError(`libcall wrote what is no JSON at ${this.at}: ` +
      this.text.slice(0, 200));
  }

  blanks() {
    const text = this.text;
    while (this.at < text.length) {
      const c = text.charCodeAt(this.at);
      if (c !== 32 && c !== 9 && c !== 10 && c !== 13) break;
      this.at++;
    }
  }

  value() {
    this.blanks();
    const text = this.text;
    const c = text[this.at];
    if (c === '{') {
      this.at++;
      const object = {};
      this.blanks();
      if (text[this.at] === '}') { this.at++; return object; }
      for (;;) {
        this.blanks();
        if (text[this.at] !== '"') this.fail();
        const key = this.string();
        this.blanks();
        if (text[this.at] !== ':') this.fail();
        this.at++;
        object[key] = this.value();
        this.blanks();
        if (text[this.at] === ',') { this.at++; continue; }
        if (text[this.at] === '}') { this.at++; return object; }
        this.fail();
      }
    }
    if (c === '[') {
      this.at++;
      const array = [];
      this.blanks();
      if (text[this.at] === ']') { this.at++; return array; }
      for (;;) {
        array.push(this.value());
        this.blanks();
        if (text[this.at] === ',') { this.at++; continue; }
        if (text[this.at] === ']') { this.at++; return array; }
        this.fail();
      }
    }
    if (c === '"') return this.string();
    const token = /^(?:-?(?:Infinity|\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)|NaN|null|true|false)/
      .exec(text.slice(this.at, this.at + 400));
    if (token === null) this.fail();
    this.at += token[0].length;
    return scalarOf(token[0]);
  }

  string() {
    const text = this.text;
    let end = this.at + 1;
    for (;;) {
      const c = text.charCodeAt(end);
      if (end >= text.length) this.fail();
      if (c === 92) { end += 2; continue; } // A backslash and what it escapes.
      if (c === 34) break;
      end++;
    }
    const value = JSON.parse(text.slice(this.at, end + 1));
    this.at = end + 1;
    return value;
  }
}

// Texts: libcall writes a byte of invalid UTF-8 as the lone surrogate
// U+DC80 + (byte - 0x80) and reads those back as the bytes; Buffers cross
// as such texts, so every byte survives.

const utf8Valid = (() => {
  const buffer = require('node:buffer');
  return typeof buffer.isUtf8 === 'function' ? buffer.isUtf8 : null;
})();

/** The text that passes the bytes `bytes` (a Uint8Array) as they are. */
function textOfBytes(bytes) {
  const buffer = Buffer.isBuffer(bytes) ? bytes
    : Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (utf8Valid !== null ? utf8Valid(buffer) : isUtf8(buffer)) {
    return buffer.toString('utf8');
  }
  let text = '';
  let at = 0;
  while (at < buffer.length) {
    const length = sequenceLength(buffer, at);
    if (length > 0) {
      text += buffer.toString('utf8', at, at + length);
      at += length;
    } else {
      text += String.fromCharCode(0xdc00 + buffer[at]);
      at += 1;
    }
  }
  return text;
}

/** The bytes of a text as libcall passes it (lone U+DC80..U+DCFF as bytes). */
function bytesOfText(text) {
  if (!/[\udc80-\udcff]/.test(text)) return Buffer.from(text, 'utf8');
  const parts = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xdc80 && c <= 0xdcff && !(i > 0 && isHigh(text.charCodeAt(i - 1)))) {
      parts.push(Buffer.from(text.slice(start, i), 'utf8'), Buffer.from([c - 0xdc00]));
      start = i + 1;
    }
  }
  parts.push(Buffer.from(text.slice(start), 'utf8'));
  return Buffer.concat(parts);
}

function isHigh(c) { return c >= 0xd800 && c <= 0xdbff; }

/** The length of the valid UTF-8 sequence at `at`, or 0. */
function sequenceLength(bytes, at) {
  const b = bytes[at];
  if (b < 0x80) return 1;
  let length, min;
  if (b >= 0xc2 && b <= 0xdf) { length = 2; min = 0x80; }
  else if (b >= 0xe0 && b <= 0xef) { length = 3; min = 0x800; }
  else if (b >= 0xf0 && b <= 0xf4) { length = 4; min = 0x10000; }
  else return 0;
  if (at + length > bytes.length) return 0;
  let code = b & (0xff >> (length + 1));
  for (let i = 1; i < length; i++) {
    const next = bytes[at + i];
    if ((next & 0xc0) !== 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

function isUtf8(bytes) {
  for (let at = 0; at < bytes.length;) {
    const length = sequenceLength(bytes, at);
    if (length === 0) return false;
    at += length;
  }
  return true;
}

module.exports = {
  numberText, jsonText, kindOf, parseLine, scalarOf, numberOf,
  textOfBytes, bytesOfText,
};
