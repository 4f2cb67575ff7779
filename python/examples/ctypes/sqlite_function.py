"""The same job as ../sqlite_function.py, with ctypes, in process."""
import ctypes
import ctypes.util

TRANSIENT = ctypes.c_void_p(-1)  # SQLITE_TRANSIENT: SQLite copies the text.

sqlite = ctypes.CDLL(ctypes.util.find_library("sqlite3"))
db = ctypes.c_void_p()
assert sqlite.sqlite3_open(b":memory:", ctypes.byref(db)) == 0
sqlite.sqlite3_value_text.argtypes = [ctypes.c_void_p]
sqlite.sqlite3_value_text.restype = ctypes.c_char_p
sqlite.sqlite3_result_text.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int,
                            ctypes.POINTER(ctypes.c_void_p))


@FUNCTION
def title(ctx, argc, argv):
    text = sqlite.sqlite3_value_text(argv[0]).decode()
    sqlite.sqlite3_result_text(ctx, text.title().encode(), -1, TRANSIENT)


sqlite.sqlite3_create_function.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
    ctypes.c_void_p, FUNCTION, ctypes.c_void_p, ctypes.c_void_p]
assert sqlite.sqlite3_create_function(db, b"title", 1, 1, None, title, None,
                                      None) == 0
sqlite.sqlite3_prepare_v2.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
    ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
sqlite.sqlite3_step.argtypes = [ctypes.c_void_p]
sqlite.sqlite3_column_text.argtypes = [ctypes.c_void_p, ctypes.c_int]
sqlite.sqlite3_column_text.restype = ctypes.c_char_p
sqlite.sqlite3_finalize.argtypes = [ctypes.c_void_p]
sqlite.sqlite3_close.argtypes = [ctypes.c_void_p]


def query(sql):
    statement = ctypes.c_void_p()
    assert sqlite.sqlite3_prepare_v2(db, sql.encode(), -1,
                                     ctypes.byref(statement), None) == 0
    rows = []
    while sqlite.sqlite3_step(statement) == 100:  # SQLITE_ROW
        rows.append(sqlite.sqlite3_column_text(statement, 0).decode())
    sqlite.sqlite3_finalize(statement)
    return rows


query("CREATE TABLE people (name TEXT)")
query("INSERT INTO people VALUES ('ada lovelace'), ('alan turing')")
rows = query("SELECT title(name) FROM people ORDER BY name")
assert rows == ["Ada Lovelace", "Alan Turing"], rows
assert sqlite.sqlite3_close(db) == 0
print(rows)
