/* The floor: the least a program can do for the benchmark call. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  double x = argc > 1 ? strtod(argv[1], NULL) : 0.5;
  void* library = dlopen(SYSTEM_LIBM, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 1;
  double (*cos_fn)(double);
  *(void**)&cos_fn = dlsym(library, "cos");
  if (cos_fn == NULL) return 1;
  printf("{\"result\": %.17g}\n", cos_fn(x));
  return 0;
}
