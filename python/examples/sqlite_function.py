"""SQLite with a SQL function written in Python: title(text), registered
with sqlite3_create_function and called by SQLite during later queries."""
import ctypes.util

import libcall

TRANSIENT = 2**64 - 1  # SQLITE_TRANSIENT: SQLite copies the text.

with libcall.Session() as s:
    sqlite = s.library(ctypes.util.find_library("sqlite3"))
    _, db = sqlite.declare(
        "int sqlite3_open(const char *name, _Out_ struct sqlite3 **db)")(":memory:")
    value_text = sqlite.declare("const char *sqlite3_value_text(void *value)")
    result_text = sqlite.declare(
        "void sqlite3_result_text(void *ctx, const char *text, int n, void *free)")

    def title(ctx, argc, first_argument):
        result_text(ctx, value_text(first_argument).title(), -1, TRANSIENT)

    function = s.callback(
        "void f(void *ctx, int argc, const unsigned long *argv)", title)
    create_function = sqlite.declare(
        "int sqlite3_create_function(void *db, const char *name, int n, int flags,"
        " void *app, void *func, void *step, void *final)")
    assert create_function(db, "title", 1, 1, None, function, None, None) == 0
    prepare = sqlite.declare(
        "int sqlite3_prepare_v2(void *db, const char *sql, int n,"
        " _Out_ struct sqlite3_stmt **statement, _Out_ const char **tail)")
    step = sqlite.declare("int sqlite3_step(void *statement)")
    column_text = sqlite.declare("const char *sqlite3_column_text(void *statement, int i)")
    finalize = sqlite.declare("int sqlite3_finalize(void *statement)")

    def query(sql):
        _, statement, _ = prepare(db, sql, -1)
        rows = []
        while step(statement) == 100:  # SQLITE_ROW
            rows.append(column_text(statement, 0))
        finalize(statement)
        return rows

    query("CREATE TABLE people (name TEXT)")
    query("INSERT INTO people VALUES ('ada lovelace'), ('alan turing')")
    rows = query("SELECT title(name) FROM people ORDER BY name")
    assert rows == ["Ada Lovelace", "Alan Turing"], rows
    assert sqlite.declare("int sqlite3_close(void *db)")(db) == 0
    print(rows)
