#include "cli.h"

#include <array>
#include <vector>

namespace {

constexpr std::string_view kUsage =
    "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
    "--params PARAMS --return_type RETURN_TYPE\n";

struct OptionSpec {
  std::string_view name;                 // Without the leading "--".
  std::string_view CallOptions::*field;  // nullptr for help.
};

constexpr std::array<OptionSpec, 5> kOptions = {{
    {"lib_path", &CallOptions::lib_path},
    {"func_name", &CallOptions::func_name},
    {"params", &CallOptions::params},
    {"return_type", &CallOptions::return_type},
    {"help", nullptr},
}};

// Byte loops in place of memchr and memcmp: on arguments this short they
// cost less than binding those functions at start-up, which every run pays.
size_t IndexOf(std::string_view text, char c) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// The option that `name` spells out or abbreviates unambiguously.
const OptionSpec* MatchOption(std::string_view name) {
  const OptionSpec* match = nullptr;
  for (const OptionSpec& option : kOptions) {
    if (option.name.size() == name.size() && StartsWith(option.name, name)) {
      return &option;
    }
    if (!name.empty() && StartsWith(option.name, name)) {
      if (match != nullptr) return nullptr;
      match = &option;
    }
  }
  return match;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-5", "-1.5" and "-.5": a minus sign and a decimal without exponent.
bool IsNegativeNumber(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t i = 1;
  while (i < arg.size() && IsDigit(arg[i])) ++i;
  if (i == arg.size()) return true;
  if (arg[i] != '.' || i + 1 == arg.size()) return false;
  for (++i; i < arg.size(); ++i) {
    if (!IsDigit(arg[i])) return false;
  }
  return true;
}

// Whether a separate argument can serve as the preceding option's value.
bool CanBeValue(std::string_view arg) {
  return arg.empty() || arg[0] != '-' || arg == "-" || IsNegativeNumber(arg) ||
         IndexOf(arg, ' ') != std::string_view::npos;
}

CommandLine Refuse(std::string_view message) {
  CommandLine result;
  result.outcome = CommandLine::Outcome::kRefused;
  result.text.append(kUsage).append("libcall: error: ").append(message);
  result.text.push_back('\n');
  return result;
}

// A help option given a value, as in "-hx" or "--help=x".
CommandLine RefuseHelpValue(std::string_view value) {
  return Refuse("argument -h/--help: ignored explicit argument '" +
                std::string(value) + "'");
}

CommandLine Help() {
  CommandLine result;
  result.outcome = CommandLine::Outcome::kHelp;
  result.text = HelpText();
  return result;
}

}  // namespace

std::string HelpText() {
  std::string text(kUsage);
  text.append(
      R"(
Calls one function of a shared library and prints the result as one line of
JSON.

options:
  -h, --help            show this help message and exit
  --lib_path LIB_PATH   the shared library: a path, or a name for the loader
                        to search for
  --func_name FUNC_NAME
                        the exported C function to call
  --params PARAMS       JSON array of parameter objects, one per argument
  --return_type RETURN_TYPE
                        JSON return description, or '' for a void function

parameter object:
  {"data_type": TYPE, "is_pointer": BOOL, "value": VALUE,
   "is_in": BOOL, "name": ANY}
  With is_pointer true the function gets the address of a box that holds
  VALUE; a box whose is_in is false is reported after the call, under its
  name. A char that is not a pointer is passed as a NUL-terminated UTF-8
  string: the text of VALUE. is_in (default true) and name are optional.

return description:
  {"data_type": TYPE, "is_pointer": BOOL}
  With is_pointer true one value is read through the returned address. A
  data_type outside the list below is read as a C int, and only then may
  is_pointer be left out.

TYPE is one of: void, bool, char, unsigned char, short, unsigned short, int,
  unsigned int, long, unsigned long, long long, unsigned long long, float,
  double. A char is read back as its byte, 0 to 255.

output:
  {"result": VALUE, "out_params": [{"name": ANY, "data_type": TYPE,
   "value": VALUE}, ...]} on standard output (out_params only when there
  are outputs), or {"error": MESSAGE} on standard error.

exit status:
  0  the function was called and the response written (or help was shown)
  1  a failure after the command line was read: the error document
  2  the command line was refused

example:
  $ libcall --lib_path )" SYSTEM_LIBM
      R"( --func_name frexp --params '[{"data_type": "double", "is_pointer": false, "value": 8}, {"data_type": "int", "is_pointer": true, "value": 0, "is_in": false, "name": "exp"}]' --return_type '{"data_type": "double", "is_pointer": false}'
  {"result": 0.5, "out_params": [{"name": "exp", "data_type": "int", "value": 4}]}
)");
  return text;
}

CommandLine ReadCommandLine(std::span<const std::string_view> args) {
  CommandLine result;
  bool seen[kOptions.size()] = {};
  std::vector<std::string_view> unrecognized;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      // Everything after a lone "--" is positional, and so refused.
      unrecognized.insert(unrecognized.end(), args.begin() + i, args.end());
      break;
    }
    if (StartsWith(arg, "-h")) {
      if (arg.size() > 2) return RefuseHelpValue(arg.substr(2));
      return Help();
    }
    if (!StartsWith(arg, "--")) {
      unrecognized.push_back(arg);
      continue;
    }
    size_t equals = IndexOf(arg, '=');
    std::string_view name = arg.substr(2, equals - 2);
    const OptionSpec* option = MatchOption(name);
    if (option == nullptr) {
      unrecognized.push_back(arg);
      continue;
    }
    if (option->field == nullptr) {
      if (equals != std::string_view::npos) {
        return RefuseHelpValue(arg.substr(equals + 1));
      }
      return Help();
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && CanBeValue(args[i + 1])) {
      value = args[++i];
    } else {
      return Refuse("argument --" + std::string(option->name) +
                    ": expected one argument");
    }
    result.options.*(option->field) = value;
    seen[option - kOptions.data()] = true;
  }
  std::string missing;
  for (size_t k = 0; k < kOptions.size(); ++k) {
    if (kOptions[k].field == nullptr || seen[k]) continue;
    if (!missing.empty()) missing.append(", ");
    missing.append("--").append(kOptions[k].name);
  }
  if (!missing.empty()) {
    return Refuse("the following arguments are required: " + missing);
  }
  if (!unrecognized.empty()) {
    std::string list;
    for (std::string_view arg : unrecognized) {
      if (!list.empty()) list.push_back(' ');
      list.append(arg);
    }
    return Refuse("unrecognized arguments: " + list);
  }
  return result;
}
