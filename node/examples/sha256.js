'use strict';
// SHA-256 of a text fed in pieces, with libcrypto's EVP calls, checked
// against Node's crypto.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const libcall = require('..');

const pieces = ['The quick brown fox ', 'jumps over ', 'the lazy dog'.repeat(1000)].map((p) => Buffer.from(p));

(async () => {
  const s = await libcall.session();
  const libcrypto = s.library('libcrypto.so.3');
  const newContext = await libcrypto.declare('void *EVP_MD_CTX_new(void)');
  const sha256 = await libcrypto.declare('const void *EVP_sha256(void)');
  const init = await libcrypto.declare('int EVP_DigestInit_ex(void *ctx, const void *type, void *engine)');
  const update = await libcrypto.declare('int EVP_DigestUpdate(void *ctx, const unsigned char data[], size_t n)');
  const final = await libcrypto.declare(
    'int EVP_DigestFinal_ex(void *ctx, _Out_ unsigned char md[32], _Out_ unsigned *n)');
  const ctx = await newContext();
  assert.equal(await init(ctx, await sha256(), null), 1);
  for (const piece of pieces) assert.equal(await update(ctx, piece, piece.length), 1);
  const [ok, digest, length] = await final(ctx);
  await (await libcrypto.declare('void EVP_MD_CTX_free(void *ctx)'))(ctx);
  assert.deepStrictEqual([ok, length], [1, 32]);
  assert.deepStrictEqual(digest, crypto.createHash('sha256').update(Buffer.concat(pieces)).digest());
  await s.close();
  console.log(digest.toString('hex'));
})();
