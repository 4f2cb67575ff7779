'use strict';
// The C library: qsort and bsearch with a JavaScript comparator, strtol's
// end pointer, snprintf's variadic arguments, localtime_r's structure.
const assert = require('node:assert/strict');
const libcall = require('..');

process.env.TZ = 'UTC'; // The session's process inherits it.

(async () => {
  const s = await libcall.session();
  const libc = s.library('libc.so.6');
  const qsort = await libc.declare(
    'void qsort(void *base, size_t n, size_t size, int (*cmp)(const int *, const int *))');
  const bsearch = await libc.declare('void *bsearch(const int *key, const void *base, size_t n, ' +
    'size_t size, int (*cmp)(const int *, const int *))');
  const compare = (a, b) => (a > b) - (a < b);
  const numbers = await s.alloc('int', 6, [42, -7, 19, 0, 3, 11]);
  await qsort(numbers, 6, 4, compare);
  assert.deepStrictEqual([...await numbers.read()], [-7, 0, 3, 11, 19, 42]);
  assert.equal((await bsearch(19, numbers, 6, 4, compare) - numbers.address) / 4n, 4n);
  assert.equal(await bsearch(5, numbers, 6, 4, compare), 0n); // Not there: NULL.

  const strtol = await libc.declare('long strtol(const void *s, _Out_ char **end, int base)');
  const text = await s.alloc('char', 16, '0x1F rest');
  const [value, end] = await strtol(text, 16);
  assert.deepStrictEqual([value, await s.at(end, 'char').readText()], [31n, ' rest']);

  const snprintf = await libc.declare('int snprintf(char *buf, size_t n, const char *format, ...)');
  assert.deepStrictEqual(await snprintf(Buffer.alloc(32), 32, '%s=%d (%.1f)', 'x', 5, 0.25), [9, 'x=5 (0.2)']);

  const Tm = await s.struct('struct tm { int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, ' +
    'tm_wday, tm_yday, tm_isdst; long tm_gmtoff; const char *tm_zone; }');
  const localtimeR = await libc.declare('struct tm *localtime_r(const long *t, _Out_ struct tm *out)');
  const [, when] = await localtimeR(86400 * 366 + 3600 + 2);
  assert.ok(when instanceof Tm);
  assert.deepStrictEqual([when.tm_year + 1900, when.tm_mon + 1, when.tm_mday], [1971, 1, 2]);
  assert.deepStrictEqual([when.tm_hour, when.tm_min, when.tm_sec, when.tm_wday], [1, 0, 2, 6]);
  const sorted = await numbers.read();
  await s.close();
  console.log(sorted, value, { ...when, tm_zone: '(an address)' });
})();
