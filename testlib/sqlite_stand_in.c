/* A stand-in for the SQLite functions that the README's session example
   calls, for machines without SQLite: the same names and types, and the
   same answers for that example. */
#include <stdlib.h>
#include <string.h>

struct sqlite3 {
  int changes;
};

const char* sqlite3_libversion(void) { return "stand-in"; }

int sqlite3_open(const char* name, struct sqlite3** db) {
  (void)name;
  *db = calloc(1, sizeof **db);
  return *db == NULL;
}

/* Takes any statement; an INSERT changes one row. */
int sqlite3_exec(struct sqlite3* db, const char* sql, void* callback,
                 void* argument, char** error) {
  (void)callback;
  (void)argument;
  if (error != NULL) *error = NULL;
  db->changes = strncmp(sql, "INSERT", 6) == 0;
  return 0;
}

int sqlite3_changes(struct sqlite3* db) { return db->changes; }

int sqlite3_close(struct sqlite3* db) {
  free(db);
  return 0;
}
