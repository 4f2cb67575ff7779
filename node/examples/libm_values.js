'use strict';
// libm's functions, their results and output parameters, checked bit for
// bit against JavaScript's Math where it has the same function.
const assert = require('node:assert/strict');
const libcall = require('..');

(async () => {
  const s = await libcall.session();
  const libm = s.library('libm.so.6');
  const sqrt = await libm.declare('double sqrt(double x)');
  const fmod = await libm.declare('double fmod(double x, double y)');
  const ldexp = await libm.declare('double ldexp(double x, int e)');
  const frexp = await libm.declare('double frexp(double x, _Out_ int *exponent)');
  const modf = await libm.declare('double modf(double x, _Out_ double *whole)');
  const values = [0.5, 2.25, 1e-300, 12345.678, Infinity, 5e-324, -0, 7];
  // What IEEE arithmetic gives exactly (sqrt correctly rounded, fmod and
  // % exact, the roundings to integers, scaling by a power of two) is the
  // same bit for bit in C and in JavaScript.
  assert.deepStrictEqual(await sqrt.map(values), values.map(Math.sqrt));
  assert.deepStrictEqual(await fmod.map(values.map((v) => [v, 0.7])), values.map((v) => v % 0.7));
  for (const name of ['floor', 'ceil', 'trunc', 'fabs']) {
    const fn = await libm.declare(`double ${name}(double x)`);
    const math = name === 'fabs' ? Math.abs : Math[name];
    assert.deepStrictEqual(await Promise.all(values.map((v) => fn(v))), values.map(math), name);
  }
  assert.deepStrictEqual(await ldexp.map([[3, 4], [1, -1074], [1.5, 1023]]), [48, 5e-324, 1.5 * 2 ** 1023]);
  assert.ok(Object.is(await sqrt(-0), -0) && Number.isNaN(await sqrt(-1)));
  // frexp by Math: the exponent is floor(log2 |x|) + 1, the fraction x / 2^e.
  for (const v of [8, 0.375, -12345.678, 1e-300]) {
    const exponent = Math.floor(Math.log2(Math.abs(v))) + 1;
    assert.deepStrictEqual(await frexp(v), [v / 2 ** exponent, exponent]);
  }
  assert.deepStrictEqual(await modf(-2.25), [-0.25, -2]);
  assert.deepStrictEqual(await modf(Math.PI), [Math.PI - 3, 3]);
  const printed = [await frexp(12345.678), await modf(-2.25), await sqrt(2)];
  await s.close();
  console.log(...printed);
})();
