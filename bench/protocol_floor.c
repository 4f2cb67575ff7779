/* The protocol's floor: reads request lines from standard input and writes
   one fixed answer line for each, written before the next line is read, as
   a session must. No JSON is read and nothing is called. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  static const char answer[] = "{\"result\": 5}\n";
  char* line = NULL;
  size_t size = 0;
  while (getline(&line, &size, stdin) > 0) {
    if (write(STDOUT_FILENO, answer, sizeof answer - 1) < 0) return 1;
  }
  free(line);
  return 0;
}
