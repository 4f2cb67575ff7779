'use strict';
// Lines as libcall reads and writes them: integers exact past 2^53, the
// bare words of NaN and the infinities, -0, and bytes kept through texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { jsonText, parseLine, textOfBytes, bytesOfText } = require('../lib/wire');

test('answers are read exactly', () => {
  const cases = [
    ['{"tag": 1, "result": 5}', { tag: 1, result: 5 }],
    ['{"result": 9007199254740993}', { result: 9007199254740993n }],
    ['{"result": -9223372036854775808}', { result: -9223372036854775808n }],
    ['{"result": 340282366920938463463374607431768211455}', { result: 2n ** 128n - 1n }],
    // Sixteen digits that a double holds stay a number.
    ['{"result": 1234567890123456}', { result: 1234567890123456 }],
    ['{"result": [18446744073709551615, 1, -0.0]}', { result: [18446744073709551615n, 1, -0] }],
    ['{"result": 1.8446744073709552e+19}', { result: 18446744073709552000 }],
    ['{"result": 0.8775825618903728}', { result: 0.8775825618903728 }],
    ['{"result": [NaN, Infinity, -Infinity]}', { result: [NaN, Infinity, -Infinity] }],
    // Digits and bare words inside texts are texts.
    ['{"result": "12345678901234567890 NaN", "out_params": [{"name": "n", "value": 12345678901234567890}]}',
      { result: '12345678901234567890 NaN', out_params: [{ name: 'n', value: 12345678901234567890n }] }],
    ['{"result": "a\\"b\\\\\\u00e9\\udce9"}', { result: 'a"b\\\u00e9\udce9' }],
    ['{"result": {"x": [], "y": {}}}', { result: { x: [], y: {} } }],
  ];
  for (const [line, expected] of cases) assert.deepStrictEqual(parseLine(line), expected, line);
  assert.throws(() => parseLine('{"result": NaN'), SyntaxError);
});

test('values are written as libcall reads them', () => {
  const cases = [
    [-0, '-0.0'],
    [0, '0'],
    [1e21, '1000000000000000000000'],
    [2 ** 70, '1180591620717411303424'],
    [0.1, '0.1'],
    [1e-7, '1e-7'],
    [NaN, 'NaN'],
    [-Infinity, '-Infinity'],
    [2n ** 64n - 1n, '18446744073709551615'],
    ['h\u00e9\udce9', '"h\u00e9\\udce9"'],
    [[1n, null, true, { a: 1, b: undefined }], '[1, null, true, {"a": 1}]'],
  ];
  for (const [value, text] of cases) assert.equal(jsonText(value), text, String(value));
  assert.throws(() => jsonText(new Map()), { name: 'TypeError', message: 'a Map cannot be sent to libcall' });
});

test('bytes cross as texts, every byte kept', () => {
  const cases = [
    [[0x68, 0xc3, 0xa9], 'h\u00e9'],
    [[0xff, 0x61, 0xfe], '\udcffa\udcfe'],
    [[0xe2, 0x82], '\udce2\udc82'], // A sequence cut short.
    [[0xed, 0xa0, 0x80], '\udced\udca0\udc80'], // An encoded surrogate.
    [[0xf0, 0x9f, 0x98, 0x80, 0x80], '\u{1f600}\udc80'],
    [[], ''],
  ];
  for (const [bytes, text] of cases) {
    assert.equal(textOfBytes(Buffer.from(bytes)), text, String(bytes));
    assert.deepStrictEqual(bytesOfText(text), Buffer.from(bytes), text);
  }
});
