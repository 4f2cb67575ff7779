"""The same job as ../sha256.py, with ctypes, in process."""
import ctypes
import ctypes.util
import hashlib

pieces = [b"The quick brown fox ", b"jumps over ", b"the lazy dog" * 1000]

crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
crypto.EVP_MD_CTX_new.restype = ctypes.c_void_p
crypto.EVP_sha256.restype = ctypes.c_void_p
crypto.EVP_DigestInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
crypto.EVP_DigestUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
crypto.EVP_DigestFinal_ex.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint)]
crypto.EVP_MD_CTX_free.argtypes = [ctypes.c_void_p]
ctx = crypto.EVP_MD_CTX_new()
assert crypto.EVP_DigestInit_ex(ctx, crypto.EVP_sha256(), None) == 1
for piece in pieces:
    assert crypto.EVP_DigestUpdate(ctx, piece, len(piece)) == 1
digest = ctypes.create_string_buffer(32)
length = ctypes.c_uint()
ok = crypto.EVP_DigestFinal_ex(ctx, digest, ctypes.byref(length))
crypto.EVP_MD_CTX_free(ctx)
assert (ok, length.value) == (1, 32)
assert digest.raw == hashlib.sha256(b"".join(pieces)).digest()
print(digest.raw.hex())
