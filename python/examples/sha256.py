"""SHA-256 of a text fed in pieces, with libcrypto's EVP calls, checked
against Python's hashlib."""
import ctypes.util
import hashlib

import libcall

pieces = [b"The quick brown fox ", b"jumps over ", b"the lazy dog" * 1000]

with libcall.Session() as s:
    crypto = s.library(ctypes.util.find_library("crypto"))
    new = crypto.declare("void *EVP_MD_CTX_new(void)")
    sha256 = crypto.declare("const void *EVP_sha256(void)")
    init = crypto.declare("int EVP_DigestInit_ex(void *ctx, const void *type, void *engine)")
    update = crypto.declare(
        "int EVP_DigestUpdate(void *ctx, const unsigned char data[], size_t n)")
    final = crypto.declare(
        "int EVP_DigestFinal_ex(void *ctx, _Out_ unsigned char md[32], _Out_ unsigned *n)")
    ctx = new()
    assert init(ctx, sha256(), None) == 1
    for piece in pieces:
        assert update(ctx, piece, len(piece)) == 1
    ok, digest, length = final(ctx)
    crypto.declare("void EVP_MD_CTX_free(void *ctx)")(ctx)
    assert (ok, length) == (1, 32)
    assert digest == hashlib.sha256(b"".join(pieces)).digest()
    print(digest.hex())
