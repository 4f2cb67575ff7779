#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Outcome = CommandLine::Outcome;

struct Case {
  std::vector<std::string_view> args;
  Outcome outcome;
  // For kRun: the four values; for kRefused: the error line.
  CallOptions options = {};
  std::string error = "";
  ProcessOptions process = {};  // For kRun and kSession.
};

constexpr std::string_view kUsage =
    "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
    "--params PARAMS --return_type RETURN_TYPE\n";

TEST(CommandLineTest, TableOfArgumentLists) {
  const Case cases[] = {
      {{"--lib_path", "libexample", "--func_name", "cos", "--params", "[]",
        "--return_type", ""},
       Outcome::kRun,
       {"libexample", "cos", "[]", ""}},
      // Joined by "=", any order, abbreviations, the last repeat wins.
      {{"--return_type={}", "--params=[1]", "--f=sin", "--lib=a.so",
        "--lib_path", "b.so"},
       Outcome::kRun,
       {"b.so", "sin", "[1]", "{}"}},
      {{"--l", "x", "--f", "y", "--p", "z", "--r", "w"},
       Outcome::kRun,
       {"x", "y", "z", "w"}},
      // Values that begin with a dash: joined, negative numbers, spaced
      // text; an empty argument is a value.
      {{"--lib_path=-x", "--func_name", "-5", "--params", "-1.5",
        "--return_type", "-.5"},
       Outcome::kRun,
       {"-x", "-5", "-1.5", "-.5"}},
      {{"--lib_path=-", "--func_name", "- f", "--params", "-x y",
        "--return_type", ""},
       Outcome::kRun,
       {"-", "- f", "-x y", ""}},
      // A lone dash is neither a number nor spaced text.
      {{"--lib_path", "-", "--func_name", "f", "--params", "[]",
        "--return_type", ""},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--lib_path", "a=b", "--func_name=c=d", "--params", "", "--return_type",
        "[ ]"},
       Outcome::kRun,
       {"a=b", "c=d", "", "[ ]"}},
      // A dash argument that is not a number is not a value.
      {{"--lib_path", "-x", "--func_name", "f", "--params", "[]",
        "--return_type", ""},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--lib_path", "-1e5", "--func_name", "f", "--params", "[]",
        "--return_type", ""},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--lib_path", "-5.", "--func_name", "f", "--params", "[]",
        "--return_type", ""},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--func_name", "f", "--params", "[]", "--return_type", "",
        "--lib_path"},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      // An error met while reading comes before a later help option.
      {{"--lib_path", "-h"},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--lib_path", "--help"},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      // Missing options are reported before unrecognised arguments.
      {{"--lib_path", "a", "--params", "[]", "stray"},
       Outcome::kRefused,
       {},
       "the following arguments are required: --func_name, --return_type"},
      {{},
       Outcome::kRefused,
       {},
       "the following arguments are required: --lib_path, --func_name, "
       "--params, --return_type"},
      {{"--lib_path", "a", "--func_name", "f", "--params", "[]",
        "--return_type", "", "stray", "--bogus=1", "-x", "-5"},
       Outcome::kRefused,
       {},
       "unrecognized arguments: stray --bogus=1 -x -5"},
      // Names are case-sensitive and a lone "--" is refused, with all after.
      {{"--LIB_PATH", "a", "--lib_path", "a", "--func_name", "f", "--params",
        "[]", "--return_type", ""},
       Outcome::kRefused,
       {},
       "unrecognized arguments: --LIB_PATH a"},
      {{"--lib_path", "a", "--func_name", "f", "--params", "[]",
        "--return_type", "", "--", "-h"},
       Outcome::kRefused,
       {},
       "unrecognized arguments: -- -h"},
      {{"--lib_path", "a", "--func_name", "f", "--params", "[]",
        "--return_type", "", "--lib_pathx=1"},
       Outcome::kRefused,
       {},
       "unrecognized arguments: --lib_pathx=1"},
      {{"--help=yes"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument 'yes'"},
      {{"-hx"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument 'x'"},
      // Letters joined to -h are more help flags; anything else is a value
      // that help cannot take.
      {{"-hhx"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hxh"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument 'xh'"},
      {{"-h=x"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hh=x"},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument '=x'"},
      {{"-h="},
       Outcome::kRefused,
       {},
       "argument -h/--help: ignored explicit argument ''"},
      {{"-hh"}, Outcome::kHelp},
      {{"-h=h", "stray"}, Outcome::kHelp},
      // Every argument is classified before any is acted on: an ambiguous
      // option is refused even after help, but not after a lone "--".
      {{"-h", "--=x"},
       Outcome::kRefused,
       {},
       "ambiguous option: --=x could match --help, --lib_path, --func_name, "
       "--params, --return_type, --session, --timeout, --ulimit, --sandbox, "
       "--channel"},
      {{"--lib_path", "--=", "-h"},
       Outcome::kRefused,
       {},
       "ambiguous option: --= could match --help, --lib_path, --func_name, "
       "--params, --return_type, --session, --timeout, --ulimit, --sandbox, "
       "--channel"},
      {{"-h", "--", "--=x"}, Outcome::kHelp},
      // A session stands alone.
      {{"--session"}, Outcome::kSession},
      {{"--sess"}, Outcome::kSession},
      {{"--session", "--session"}, Outcome::kSession},
      {{"--session", "--lib_path", "a"},
       Outcome::kRefused,
       {},
       "argument --lib_path: not allowed with argument --session"},
      {{"--params=[]", "--session"},
       Outcome::kRefused,
       {},
       "argument --session: not allowed with argument --params"},
      {{"--session", "--lib_path"},
       Outcome::kRefused,
       {},
       "argument --lib_path: expected one argument"},
      {{"--session=1"},
       Outcome::kRefused,
       {},
       "argument --session: ignored explicit argument '1'"},
      {{"--session", "x"}, Outcome::kRefused, {}, "unrecognized arguments: x"},
      {{"--session", "-h"}, Outcome::kHelp},
      // Help wherever an option may stand, whatever else is missing.
      {{"-h"}, Outcome::kHelp},
      {{"--help"}, Outcome::kHelp},
      {{"--he"}, Outcome::kHelp},
      {{"--lib_path", "a", "-h"}, Outcome::kHelp},
      {{"stray", "--bogus", "--h", "--lib_path"}, Outcome::kHelp},
      // The containment options, with a call or a session; their names
      // leave a call's beginnings as they were.
      {{"--l", "x", "--f", "y", "--p", "z", "--r", "w", "--t", "2.5",
        "--ulimit=cpu=5", "--sa", "{}"},
       Outcome::kRun,
       {"x", "y", "z", "w"},
       "",
       {"2.5", "cpu=5", "{}"}},
      {{"--sandbox", "{}", "--session", "--timeout=1"},
       Outcome::kSession,
       {},
       "",
       {"1", "", "{}"}},
      {{"--s"},
       Outcome::kRefused,
       {},
       "ambiguous option: --s could match --session, --sandbox"},
      {{"--session", "--timeout"},
       Outcome::kRefused,
       {},
       "argument --timeout: expected one argument"},
      // A session's channel, by its name's first letter too; a call has
      // none.
      {{"--c=shm:3", "--session"},
       Outcome::kSession,
       {},
       "",
       {"", "", "", "shm:3"}},
      {{"--l", "x", "--f", "y", "--p", "z", "--r", "w", "--channel", "pipe"},
       Outcome::kRefused,
       {},
       "argument --channel: not allowed without argument --session"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (std::string_view arg : c.args) trace.append(" '").append(arg) += "'";
    SCOPED_TRACE(trace);
    CommandLine result = ReadCommandLine(c.args);
    ASSERT_EQ(result.outcome, c.outcome);
    switch (c.outcome) {
      case Outcome::kRun:
        EXPECT_EQ(result.options.lib_path, c.options.lib_path);
        EXPECT_EQ(result.options.func_name, c.options.func_name);
        EXPECT_EQ(result.options.params, c.options.params);
        EXPECT_EQ(result.options.return_type, c.options.return_type);
        [[fallthrough]];
      case Outcome::kSession:
        EXPECT_EQ(result.process.timeout, c.process.timeout);
        EXPECT_EQ(result.process.ulimit, c.process.ulimit);
        EXPECT_EQ(result.process.sandbox, c.process.sandbox);
        EXPECT_EQ(result.process.channel, c.process.channel);
        EXPECT_EQ(result.text, "");
        break;
      case Outcome::kRefused:
        EXPECT_EQ(result.text,
                  std::string(kUsage) + "libcall: error: " + c.error + "\n");
        break;
      case Outcome::kHelp:
        EXPECT_EQ(result.text, HelpText());
        EXPECT_EQ(result.text.substr(0, kUsage.size()), kUsage);
        break;
    }
  }
}

// The help is read in a terminal: its prose keeps to 80 columns. The
// usage line is fixed, and an example is a command to paste and its output.
TEST(CommandLineTest, HelpProseFitsEightyColumns) {
  std::string help = HelpText();
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string_view line(help.data() + start, end - start);
    start = end + 1;
    if (line.starts_with("usage: ") || line.starts_with("  $ ") ||
        line.starts_with("  {\"result\"")) {
      continue;
    }
    EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace
