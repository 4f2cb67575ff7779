#ifndef LIBCALL_CLI_H_
#define LIBCALL_CLI_H_

#include <span>
#include <string>
#include <string_view>

// The four option values, handed on unchanged.
struct CallOptions {
  std::string lib_path;
  std::string func_name;
  std::string params;
  std::string return_type;
};

struct CommandLine {
  enum class Outcome {
    kRun,      // `options` holds all four values.
    kHelp,     // `text` is the help, for standard output; status 0.
    kRefused,  // `text` is the usage and error lines, for standard error;
               // status 2.
  };
  Outcome outcome = Outcome::kRun;
  CallOptions options;
  std::string text;
};

// Reads the arguments that follow the program name. Never throws: a refusal
// is an outcome, with its usage and error lines in `text`.
CommandLine ReadCommandLine(std::span<const std::string_view> args);

// The help text: usage, what the program does, options and exit statuses.
std::string HelpText();

#endif  // LIBCALL_CLI_H_
