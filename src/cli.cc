#include "cli.h"

#include <array>
#include <optional>
#include <vector>

#include "cli_help.h"
#include "utf8.h"

namespace {

struct OptionSpec {
  std::string_view name;                 // Without the leading "--".
  std::string_view CallOptions::*field;  // nullptr for the others.
  std::string_view ProcessOptions::*process = nullptr;  // The process.s.
};

// In the parser's order, which its messages list them in. The containment
// options' names share no beginning with a call's, whose shortest
// unambiguous forms stay as they were.
constexpr std::array<OptionSpec, 10> kOptions = {{
    {"help", nullptr},
    {"lib_path", &CallOptions::lib_path},
    {"func_name", &CallOptions::func_name},
    {"params", &CallOptions::params},
    {"return_type", &CallOptions::return_type},
    {"session", nullptr},
    {"timeout", nullptr, &ProcessOptions::timeout},
    {"ulimit", nullptr, &ProcessOptions::ulimit},
    {"sandbox", nullptr, &ProcessOptions::sandbox},
    {"channel", nullptr, &ProcessOptions::channel},
}};
constexpr const OptionSpec* kHelpOption = &kOptions[0];
constexpr const OptionSpec* kSessionOption = &kOptions[5];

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

// The options that `name` spells out or begins: the one it spells out in
// full, else every option that it begins (more than one is ambiguous).
struct OptionMatch {
  const OptionSpec* option = nullptr;  // The first match.
  size_t count = 0;
};

OptionMatch MatchOption(std::string_view name) {
  OptionMatch match;
  for (const OptionSpec& option : kOptions) {
    if (option.name.size() == name.size() && StartsWith(option.name, name)) {
      return {&option, 1};
    }
    if (StartsWith(option.name, name)) {
      if (match.count++ == 0) match.option = &option;
    }
  }
  return match;
}

using utf8::IsDigit;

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
  return arg.empty() || arg[0] != '-' || IsNegativeNumber(arg) ||
         IndexOf(arg, ' ') != std::string_view::npos;
}

CommandLine Refuse(std::string_view message) {
  CommandLine result;
  result.outcome = CommandLine::Outcome::kRefused;
  result.text.append(kUsage).append("libcall: error: ").append(message);
  result.text.push_back('\n');
  return result;
}

// A flag given a value, as in "-hx", "-h=x" or "--session=x".
CommandLine RefuseFlagValue(std::string_view flag, std::string_view value) {
  return Refuse("argument " + std::string(flag) +
                ": ignored explicit argument '" + std::string(value) + "'");
}

CommandLine RefuseHelpValue(std::string_view value) {
  return RefuseFlagValue("-h/--help", value);
}

CommandLine Help() {
  CommandLine result;
  result.outcome = CommandLine::Outcome::kHelp;
  result.text = HelpText();
  return result;
}

}  // namespace

namespace {

// A long option argument: the name between "--" and any "=", and the value
// joined by "=" (has_value false without one).
struct LongOption {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

LongOption SplitLongOption(std::string_view arg) {
  size_t equals = IndexOf(arg, '=');
  if (equals == std::string_view::npos) return {arg.substr(2), {}, false};
  return {arg.substr(2, equals - 2), arg.substr(equals + 1), true};
}

// The longest beginning that two option names share: a longer name cannot
// be ambiguous, which spares most arguments the matching.
constexpr size_t kLongestSharedBeginning = [] {
  size_t longest = 0;
  for (size_t a = 0; a < kOptions.size(); ++a) {
    for (size_t b = a + 1; b < kOptions.size(); ++b) {
      size_t n = 0;
      while (n < kOptions[a].name.size() && n < kOptions[b].name.size() &&
             kOptions[a].name[n] == kOptions[b].name[n]) {
        ++n;
      }
      if (n > longest) longest = n;
    }
  }
  return longest;
}();

// The parser classifies every argument before it acts on any, so an
// ambiguous option refuses the command line wherever it stands, even after
// a help option; arguments after a lone "--" are not options.
std::optional<CommandLine> RefuseAmbiguousOption(
    std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (!StartsWith(arg, "--")) continue;
    // Too long to be ambiguous: no "=" among the first characters.
    std::string_view start = arg.substr(2, kLongestSharedBeginning + 1);
    if (start.size() > kLongestSharedBeginning &&
        IndexOf(start, '=') == start.npos) {
      continue;
    }
    std::string_view name = SplitLongOption(arg).name;
    if (MatchOption(name).count < 2) continue;
    std::string matches;
    for (const OptionSpec& option : kOptions) {
      if (!StartsWith(option.name, name)) continue;
      if (!matches.empty()) matches.append(", ");
      matches.append("--").append(option.name);
    }
    return Refuse("ambiguous option: " + std::string(arg) + " could match " +
                  matches);
  }
  return std::nullopt;
}

// "-h" with more joined to it (or after "="): each further "h" is another
// help flag, anything else a value that help cannot take.
CommandLine ReadShortHelp(std::string_view arg) {
  std::string_view rest = arg.substr(2);
  if (StartsWith(rest, "=")) {
    rest = rest.substr(1);
    if (rest.empty()) return RefuseHelpValue(rest);
  }
  while (StartsWith(rest, "h")) rest = rest.substr(1);
  return rest.empty() ? Help() : RefuseHelpValue(rest);
}

// Reads the arguments in order; help, or the first fault met, ends the
// reading at once.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string_view> args)
      : args_(args) {}

  CommandLine Read() {
    for (next_ = 0; next_ < args_.size();) {
      std::string_view arg = args_[next_++];
      if (arg == "--") {
        // Everything from a lone "--" on is positional, and so refused.
        unrecognized_.insert(unrecognized_.end(), args_.begin() + next_ - 1,
                             args_.end());
        break;
      }
      if (StartsWith(arg, "-h")) return ReadShortHelp(arg);
      LongOption long_option;
      const OptionSpec* option = nullptr;
      if (StartsWith(arg, "--")) {
        long_option = SplitLongOption(arg);
        option = MatchOption(long_option.name).option;
      }
      if (option == nullptr) {
        unrecognized_.push_back(arg);
        continue;
      }
      if (option == kHelpOption) {
        if (long_option.has_value) return RefuseHelpValue(long_option.value);
        return Help();
      }
      if (option == kSessionOption) {
        if (long_option.has_value) {
          return RefuseFlagValue("--session", long_option.value);
        }
        for (size_t k = 0; k < kOptions.size(); ++k) {
          if (seen_[k] && kOptions[k].field != nullptr) {
            return RefuseTogether(*option, kOptions[k]);
          }
        }
        session_ = true;
        continue;
      }
      if (!TakeValue(*option, long_option)) {
        return Refuse("argument --" + std::string(option->name) +
                      ": expected one argument");
      }
      if (session_ && option->field != nullptr) {
        return RefuseTogether(*option, *kSessionOption);
      }
    }
    return Finish();
  }

 private:
  // Stores the option's value, joined by "=" or the next argument; false
  // when there is none.
  bool TakeValue(const OptionSpec& option, const LongOption& arg) {
    std::string_view value;
    if (arg.has_value) {
      value = arg.value;
    } else if (next_ < args_.size() && CanBeValue(args_[next_])) {
      value = args_[next_++];
    } else {
      return false;
    }
    if (option.field != nullptr) {
      result_.options.*(option.field) = value;
    } else {
      result_.process.*(option.process) = value;
    }
    seen_[&option - kOptions.data()] = true;
    return true;
  }

  // A session takes none of a call's options.
  static CommandLine RefuseTogether(const OptionSpec& option,
                                    const OptionSpec& earlier) {
    return Refuse("argument --" + std::string(option.name) +
                  ": not allowed with argument --" + std::string(earlier.name));
  }

  // All arguments read: missing options are reported before unrecognised
  // arguments.
  CommandLine Finish() {
    if (!session_ && !result_.process.channel.empty()) {
      return Refuse(
          "argument --channel: not allowed without argument --session");
    }
    std::string missing;
    for (size_t k = 0; k < kOptions.size(); ++k) {
      if (session_ || kOptions[k].field == nullptr || seen_[k]) continue;
      if (!missing.empty()) missing.append(", ");
      missing.append("--").append(kOptions[k].name);
    }
    if (!missing.empty()) {
      return Refuse("the following arguments are required: " + missing);
    }
    if (!unrecognized_.empty()) {
      std::string list;
      for (std::string_view arg : unrecognized_) {
        if (!list.empty()) list.push_back(' ');
        list.append(arg);
      }
      return Refuse("unrecognized arguments: " + list);
    }
    if (session_) result_.outcome = CommandLine::Outcome::kSession;
    return std::move(result_);
  }

  std::span<const std::string_view> args_;
  size_t next_ = 0;
  CommandLine result_;
  bool seen_[kOptions.size()] = {};  // The call options taken.
  bool session_ = false;
  std::vector<std::string_view> unrecognized_;
};

}  // namespace

std::string RefusalText(std::string_view message) {
  return Refuse(message).text;
}

CommandLine ReadCommandLine(std::span<const std::string_view> args) {
  if (std::optional<CommandLine> refusal = RefuseAmbiguousOption(args)) {
    return std::move(*refusal);
  }
  return ArgumentReader(args).Read();
}
