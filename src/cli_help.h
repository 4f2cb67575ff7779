#ifndef LIBCALL_CLI_HELP_H_
#define LIBCALL_CLI_HELP_H_

// What the program says of its command line: the usage line of every
// refusal, and the help.

#include <string>
#include <string_view>

// The usage line, which a refused command line's error line follows.
inline constexpr std::string_view kUsage =
    "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
    "--params PARAMS --return_type RETURN_TYPE\n";

// The help text: usage, what the program does, options and exit statuses.
std::string HelpText();

#endif  // LIBCALL_CLI_HELP_H_
