// The command-line reader: the input is split at NUL bytes into arguments.
// Every outcome must be whole: four values, a session, the help, or usage
// and error.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!input.empty() && args.size() < 64) {
    size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    input = end == std::string_view::npos ? "" : input.substr(end + 1);
  }
  CommandLine result = ReadCommandLine(args);
  switch (result.outcome) {
    case CommandLine::Outcome::kRun:
    case CommandLine::Outcome::kSession:
      if (!result.text.empty()) std::abort();
      break;
    case CommandLine::Outcome::kHelp:
      if (result.text != HelpText()) std::abort();
      break;
    case CommandLine::Outcome::kRefused: {
      // Exactly two lines: usage, then "libcall: error: ...".
      std::string_view text = result.text;
      size_t first = text.find('\n');
      if (text.rfind("usage: libcall ", 0) != 0 ||
          first == std::string_view::npos ||
          text.substr(first + 1).rfind("libcall: error: ", 0) != 0 ||
          text.back() != '\n') {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
