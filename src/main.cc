#include <cstdio>

#include "cli.h"

int main(int argc, char** argv) {
  std::string_view args[argc];
  (void)args;
  std::fputs(HelpText().c_str(), stdout);
  return 0;
}
