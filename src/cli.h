#ifndef LIBCALL_CLI_H_
#define LIBCALL_CLI_H_

// The command line: the four options of a call, --session, or help, read
// by the usual conventions of long options; and the containment options
// (--timeout, --ulimit, --sandbox) of either, which the contract's command
// line would refuse.

#include <span>
#include <string>
#include <string_view>

#include "cli_help.h"

// The four option values, handed on unchanged: views of the arguments they
// came from.
struct CallOptions {
  std::string_view lib_path;
  std::string_view func_name;
  std::string_view params;
  std::string_view return_type;
};

// The values of the options for the run's process, handed on unchanged;
// empty when not given: its containment (timeout, ulimit, sandbox), and a
// session's channel.
struct ProcessOptions {
  std::string_view timeout;
  std::string_view ulimit;
  std::string_view sandbox;
  std::string_view channel;
};

struct CommandLine {
  enum class Outcome {
    kRun,      // `options` holds all four values.
    kHelp,     // `text` is the help, for standard output; status 0.
    kRefused,  // `text` is the usage and error lines, for standard error;
               // status 2.
    kSession,  // --session alone: serve requests from standard input.
  };
  Outcome outcome = Outcome::kRun;
  CallOptions options;
  ProcessOptions process;  // A call's or a session's (channel: a session's).
  std::string text;
};

// Reads the arguments that follow the program name; the options view them,
// so they must outlive the result. Never throws but std::bad_alloc: a
// refusal is an outcome, with its usage and error lines in `text`.
CommandLine ReadCommandLine(std::span<const std::string_view> args);

// A refused command line's usage and error lines, for `message`.
std::string RefusalText(std::string_view message);

#endif  // LIBCALL_CLI_H_
