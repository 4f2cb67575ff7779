'use strict';
// SQLite with a SQL function written in JavaScript: title(text), registered
// with sqlite3_create_function and called by SQLite during later queries.
const assert = require('node:assert/strict');
const libcall = require('..');

const TRANSIENT = 2n ** 64n - 1n; // SQLITE_TRANSIENT: SQLite copies the text.

(async () => {
  const s = await libcall.session();
  const sqlite = s.library('libsqlite3.so.0');
  const [, db] = await (await sqlite.declare(
    'int sqlite3_open(const char *name, _Out_ struct sqlite3 **db)'))(':memory:');
  const valueText = await sqlite.declare('const char *sqlite3_value_text(void *value)');
  const resultText = await sqlite.declare(
    'void sqlite3_result_text(void *ctx, const char *text, int n, void *free)');
  const title = async (ctx, argc, firstArgument) => {
    const text = await valueText(firstArgument);
    await resultText(ctx, text.replace(/\b\w/g, (c) => c.toUpperCase()), -1, TRANSIENT);
  };
  const fn = await s.callback('void f(void *ctx, int argc, const unsigned long *argv)', title);
  const createFunction = await sqlite.declare('int sqlite3_create_function(void *db, ' +
    'const char *name, int n, int flags, void *app, void *func, void *step, void *final)');
  assert.equal(await createFunction(db, 'title', 1, 1, null, fn, null, null), 0);
  const prepare = await sqlite.declare('int sqlite3_prepare_v2(void *db, const char *sql, int n, ' +
    '_Out_ struct sqlite3_stmt **statement, _Out_ const char **tail)');
  const step = await sqlite.declare('int sqlite3_step(void *statement)');
  const columnText = await sqlite.declare('const char *sqlite3_column_text(void *statement, int i)');
  const finalize = await sqlite.declare('int sqlite3_finalize(void *statement)');

  async function query(sql) {
    const [, statement] = await prepare(db, sql, -1);
    const rows = [];
    while (await step(statement) === 100) rows.push(await columnText(statement, 0)); // SQLITE_ROW
    await finalize(statement);
    return rows;
  }

  await query('CREATE TABLE people (name TEXT)');
  await query("INSERT INTO people VALUES ('ada lovelace'), ('alan turing')");
  const rows = await query('SELECT title(name) FROM people ORDER BY name');
  assert.deepStrictEqual(rows, ['Ada Lovelace', 'Alan Turing']);
  assert.equal(await (await sqlite.declare('int sqlite3_close(void *db)'))(db), 0);
  await s.close();
  console.log(rows);
})();
