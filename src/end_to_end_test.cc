// Runs the built program against the fixture library and real system
// libraries, checking the exact output, error document and exit status.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kFixture = FIXTURE_LIBRARY;
const std::string kLibm = SYSTEM_LIBM;
const std::string kLibc = SYSTEM_LIBC;
const std::string kLibz = SYSTEM_LIBZ;

// The command that runs the program: the emulator first when the build is
// for another machine.
std::vector<std::string> ProgramCommand() {
  std::vector<std::string> command;
  std::string emulator = LIBCALL_EMULATOR;  // A CMake list: ';' between.
  size_t start = 0;
  while (start < emulator.size()) {
    size_t end = emulator.find(';', start);
    if (end == std::string::npos) end = emulator.size();
    if (end > start) command.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  command.push_back(LIBCALL_BINARY);
  return command;
}

struct Outcome {
  int status = -1;  // The exit status, or 128 + the signal.
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/libcall_e2e_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs libcall with `args`; `stdout_fd` overrides standard output when set,
// and `close_stderr` starts it with standard error closed.
Outcome RunLibcall(const std::vector<std::string>& args,
                   const std::string& log_path = "", int stdout_fd = -1,
                   bool close_stderr = false) {
  TempDir dir;
  std::string out_path = dir.File("out"), err_path = dir.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (close_stderr) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> copies = ProgramCommand();
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("LIBCALL_FIXTURE_LOG=", 0) != 0) {
      env_strings.push_back(*e);
    }
  }
  if (!log_path.empty())
    env_strings.push_back("LIBCALL_FIXTURE_LOG=" + log_path);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  Outcome outcome;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                   envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return outcome;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status;
  waitpid(pid, &status, 0);
  outcome.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  // An emulator reports a signal that ends the program in a line of its own.
  if (copies.size() > args.size() + 1) {
    size_t note = outcome.err.find("qemu: uncaught target signal");
    if (note != std::string::npos) {
      outcome.err.erase(note, outcome.err.find('\n', note) + 1 - note);
    }
  }
  return outcome;
}

std::vector<std::string> CallArgs(const std::string& lib,
                                  const std::string& func,
                                  const std::string& params,
                                  const std::string& return_type) {
  return {"--lib_path", lib,    "--func_name",   func,
          "--params",   params, "--return_type", return_type};
}

// A parameter object.
std::string P(const std::string& type, bool pointer, const std::string& value) {
  return "{\"data_type\": \"" + type +
         "\", \"is_pointer\": " + (pointer ? "true" : "false") +
         ", \"value\": " + value + "}";
}

// A return descriptor.
std::string R(const std::string& type, bool pointer = false) {
  return "{\"data_type\": \"" + type +
         "\", \"is_pointer\": " + (pointer ? "true" : "false") + "}";
}

struct Case {
  std::string func;
  std::string params;
  std::string return_type;
  std::string result;  // The expected `result` text, or...
  std::string error;   // ...the expected error message.
};

void Check(const Case& c, const Outcome& o) {
  if (c.error.empty()) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"result\": " + c.result + "}\n");
    EXPECT_EQ(o.err, "");
  } else {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "{\"error\": \"" + c.error + "\"}\n");
  }
}

void RunCases(const std::string& lib, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func + " " + c.params + " " + c.return_type);
    Check(c, RunLibcall(
                 CallArgs(lib, c.func, "[" + c.params + "]", c.return_type)));
  }
}

TEST(EndToEndTest, IdentityForEveryType) {
  RunCases(
      kFixture,
      {
          {"id_bool", P("bool", false, "true"), R("bool"), "true"},
          {"id_bool", P("bool", false, "\"false\""), R("bool"), "true"},
          {"id_bool", P("bool", false, "[]"), R("bool"), "false"},
          {"id_uchar", P("unsigned char", false, "300"), R("unsigned char"),
           "44"},
          {"id_short", P("short", false, "40000"), R("short"), "-25536"},
          {"id_ushort", P("unsigned short", false, "-1"), R("unsigned short"),
           "65535"},
          {"id_int", P("int", false, "4294967295"), R("int"), "-1"},
          {"id_int", P("int", false, "-2147483648"), R("int"), "-2147483648"},
          {"id_uint", P("unsigned int", false, "-1"), R("unsigned int"),
           "4294967295"},
          {"id_long", P("long", false, "-9223372036854775808"), R("long"),
           "-9223372036854775808"},
          {"id_ulong", P("unsigned long", false, "18446744073709551615"),
           R("unsigned long"), "18446744073709551615"},
          {"id_llong", P("long long", false, "18446744073709551623"),
           R("long long"), "7"},
          {"id_ullong", P("unsigned long long", false, "-1"),
           R("unsigned long long"), "18446744073709551615"},
          {"id_float", P("float", false, "0.1"), R("float"),
           "0.10000000149011612"},
          {"id_float", P("float", false, "16777217"), R("float"), "16777216.0"},
          {"id_float", P("float", false, "3.5e38"), R("float"), "Infinity"},
          {"id_double", P("double", false, "1e400"), R("double"), "Infinity"},
          {"id_double", P("double", false, "-0.0"), R("double"), "-0.0"},
          {"id_double", P("double", false, "5"), R("double"), "5.0"},
          {"id_double", P("double", false, "1e-05"), R("double"), "1e-05"},
          {"nan_result", "", R("double"), "NaN"},
      });
}

TEST(EndToEndTest, WideResultsReadAsTheDeclaredType) {
  RunCases(kFixture,
           {
               {"wide_value", "", R("unsigned char"), "129"},
               {"wide_value", "", R("char"), "129"},
               {"wide_value", "", R("short"), "-32639"},
               {"wide_value", "", R("unsigned short"), "32897"},
               {"wide_value", "", R("int"), "-2147450751"},
               {"wide_value", "", R("unsigned int"), "2147516545"},
               {"wide_value", "", R("long long"), "-9223372030412291967"},
               {"wide_value", "", R("unsigned long"), "9223372043297259649"},
               {"wide_value", "", R("bool"), "true"},
               {"wide_low_zero", "", R("bool"), "false"},
               {"wide_low_zero", "", R("unsigned char"), "0"},
               // A name outside the table is a C int result.
               {"wide_value", "", "{\"data_type\": \"size_t\"}", "-2147450751"},
               {"wide_value", "", "{\"data_type\": 5, \"is_pointer\": false}",
                "-2147450751"},
               {"wide_value", "", "{\"data_type\": null}", "-2147450751"},
               {"char_z", "", R("char"), "122"},
               {"char_high", "", R("char"), "233"},
           });
}

TEST(EndToEndTest, FloatAndBoolTravelAsThemselves) {
  RunCases(
      kFixture,
      {
          {"float_bool_mix",
           P("float", false, "1.5") + ", " + P("bool", false, "true") + ", " +
               P("float", false, "0.25") + ", " + P("double", false, "3") +
               ", " + P("bool", false, "0") + ", " + P("int", false, "7"),
           R("double"), "1608.75"},
          {"float_half", P("float", false, "3"), R("float"), "1.5"},
          {"bool_to_int", P("bool", false, "256"), R("int"), "7"},
          {"bool_to_int", P("bool", false, "0.0"), R("int"), "3"},
      });
}

TEST(EndToEndTest, PointerResults) {
  RunCases(
      kFixture,
      {
          {"ptr_int", "", R("int", true), "-42"},
          {"ptr_double", "", R("double", true), "2.5"},
          {"ptr_char", "", R("char", true), "65"},
          {"ptr_ull", "", R("unsigned long long", true),
           "18446744073709551615"},
          {"ptr_bool", "", R("bool", true), "true"},
          {"ptr_any", "", R("void", true), "null"},
          {"ptr_null", "", R("void", true), "null"},
          {"do_nothing", "", "", "null"},
          {"do_nothing", "", R("void"), "null"},
          {"ptr_null", "", R("int", true), "",
           "the function returned a null pointer"},
          {"ptr_int", "", "{\"data_type\": \"size_t\", \"is_pointer\": true}",
           "",
           "cannot read through the result: a data_type outside the type table "
           "makes it a C int, not a pointer"},
      });
}

TEST(EndToEndTest, TextAndBoxArguments) {
  RunCases(
      kFixture,
      {
          // A non-pointer char is the text form, as UTF-8 with a NUL.
          {"text_bytes", P("char", false, "42"), R("unsigned long long"),
           "13362"},
          {"text_bytes", P("char", false, "\"AB\""), R("unsigned long long"),
           "16706"},
          {"text_bytes", P("char", false, "\"a\\u0000b\""),
           R("unsigned long long"), "97"},
          {"text_length", P("char", false, "\"h\\u00e9llo\""),
           R("unsigned long long"), "6"},
          {"text_length", P("char", false, "\"\\ud83d\\ude00\""),
           R("unsigned long long"), "4"},
          {"text_length", P("char", false, "1e2"), R("unsigned long long"),
           "5"},
          {"text_length", P("char", false, "true"), R("unsigned long long"),
           "4"},
          {"text_length", P("char", false, "[1,{}]"), R("unsigned long long"),
           "7"},
          {"text_length", P("char", false, "\"\\ud800\""),
           R("unsigned long long"), "",
           "a char text holds a lone surrogate, which has no UTF-8 form"},
          // A pointer parameter passes the address of its own box.
          {"char_box", P("char", true, "65"), R("int"), "65"},
          {"char_box", P("char", true, "true"), R("int"), "1"},
          {"char_box", P("char", true, "\"A\""), R("int"), "",
           "cannot convert \\\"A\\\" to char: an integer is required"},
          {"read_double_box", P("double", true, "1e400"), R("double"),
           "Infinity"},
          {"read_float_box", P("float", true, "0.1"), R("float"),
           "0.10000000149011612"},
          {"read_bool_box", P("bool", true, "\"false\""), R("unsigned char"),
           "1"},
          {"read_llong_box", P("long long", true, "-1"), R("long long"), "-1"},
      });
}

TEST(EndToEndTest, RealLibraries) {
  RunCases(
      kLibm,
      {
          {"cos", P("double", false, "0"), R("double"), "1.0"},
          {"pow", P("double", false, "2") + ", " + P("double", false, "0.5"),
           R("double"), "1.4142135623730951"},
          {"ldexp", P("double", false, "1") + ", " + P("int", false, "-20"),
           R("double"), "9.5367431640625e-07"},
          {"cosf", P("float", false, "0"), R("float"), "1.0"},
      });
  RunCases(kLibc, {
                      {"strlen", P("char", false, "\"hello\""),
                       R("unsigned long"), "5"},
                      {"abs", P("int", false, "-5"), R("int"), "5"},
                      {"atoi", P("char", false, "-123"), R("int"), "-123"},
                      {"strtoull",
                       P("char", false, "\"18446744073709551615\"") + ", " +
                           P("long", false, "0") + ", " + P("int", false, "10"),
                       R("unsigned long long"), "18446744073709551615"},
                  });
}

// check_1024 answers the index of the first argument that is not its own
// index (as its type holds it), or -1.
TEST(EndToEndTest, ThousandAndTwentyFourArguments) {
  const char* types[] = {"int",   "double",        "long long",      "float",
                         "short", "unsigned char", "unsigned short", "long"};
  auto params = [&](int count, int swap_a = -1, int swap_b = -1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      int value = i == swap_a ? swap_b : i == swap_b ? swap_a : i;
      if (i > 0) text += ", ";
      text += P(types[i % 8], false, std::to_string(value));
    }
    return text;
  };
  RunCases(
      kFixture,
      {
          {"check_1024", params(1024), R("int"), "-1"},
          // Two neighbours of different kinds swapped, and two of the same
          // kind far apart: the first one out of place is named.
          {"check_1024", params(1024, 700, 701), R("int"), "700"},
          {"check_1024", params(1024, 9, 1017), R("int"), "9"},
          {"check_1024", params(1025), R("int"), "",
           "too many parameters: 1025 (at most 1024)"},
          // Every element is converted before the count is checked.
          {"check_1024", params(1025) + ", 5", R("int"), "",
           "Each parameter must be an object with type, is_pointer and value"},
      });
}

// stack_small answers 0 when all of its 27 arguments arrived as sent, else
// the 1-based position of the first that did not: the small kinds after
// the registers are full travel on the stack.
TEST(EndToEndTest, SmallArgumentsOnTheStack) {
  auto params = [](const std::string& tail) {
    std::string text;
    for (int i = 1; i <= 8; ++i)
      text += P("long", false, std::to_string(i)) + ", ";
    for (int i = 1; i <= 8; ++i) {
      text += P("double", false, std::to_string(i) + ".5") + ", ";
    }
    return text + tail;
  };
  const std::string tail =
      P("bool", false, "true") + ", " + P("unsigned char", false, "200") +
      ", " + P("short", false, "-300") + ", " +
      P("unsigned short", false, "65000") + ", " + P("float", false, "1.25") +
      ", " + P("char", false, "\"stack\"") + ", " + P("bool", false, "false") +
      ", " + P("unsigned char", false, "7") + ", " + P("short", false, "-2") +
      ", " + P("unsigned short", false, "1");
  RunCases(kFixture,
           {
               {"stack_small", params(tail + ", " + P("float", false, "-0.75")),
                R("int"), "0"},
               // A wrong last argument is seen, so the check can fail.
               {"stack_small", params(tail + ", " + P("float", false, "0.75")),
                R("int"), "27"},
           });
}

// Results narrower than a register: the callee may leave the wider value's
// bits above the declared type.
TEST(EndToEndTest, NarrowResults) {
  RunCases(
      kFixture,
      {
          {"narrow_bool", P("int", false, "256"), R("bool"), "true"},
          {"narrow_bool", P("int", false, "255"), R("bool"), "false"},
          {"narrow_char", P("int", false, "74565"), R("char"), "69"},
          {"narrow_uchar", P("int", false, "-1"), R("unsigned char"), "255"},
          {"narrow_short", P("int", false, "305432421"), R("short"), "-30875"},
          {"narrow_ushort", P("int", false, "-1"), R("unsigned short"),
           "65535"},
          {"narrow_float", P("double", false, "0.1"), R("float"),
           "0.10000000149011612"},
      });
}

// Failing runs must leave the function uncalled, yet have loaded the
// library first: the fixture logs "loaded" when it is opened and a line for
// every call of record_call.
TEST(EndToEndTest, FaultsBeforeTheCallLeaveTheFunctionUncalled) {
  const std::string ok = P("int", false, "5");
  const Case cases[] = {
      {"record_call", "[]", "   ", "",
       "return_type: invalid JSON: expected a JSON value, found end of text "
       "at line 1, column 4 (char 3)"},
      {"record_call", "[]", "{\"data_type\": \"int\"}", "", "'is_pointer'"},
      {"record_call", "[]", "{\"data_type\": \"void\"}", "", "'is_pointer'"},
      {"record_call", "[]", "{\"is_pointer\": false}", "", "'data_type'"},
      {"record_call", "[]", "[\"int\"]", "",
       "return_type must be an object with data_type and is_pointer"},
      {"record_call", "[]", "{\"data_type\": [\"int\"], \"is_pointer\": false}",
       "", "data_type must be a type name, not an array"},
      // A return fault comes before a params fault.
      {"record_call", "{", "[]", "",
       "return_type must be an object with data_type and is_pointer"},
      {"record_call", "{", R("int"), "",
       "params: invalid JSON: expected a string as member name at line 1, "
       "column 2 (char 1)"},
      {"record_call", "[5]", R("int"), "",
       "Each parameter must be an object with type, is_pointer and value"},
      {"record_call", "[" + std::string("{\"data_type\": \"int\"}") + "]",
       R("int"), "", "'is_pointer'"},
      {"record_call",
       "[" + std::string("{\"is_pointer\": false, \"value\": 1}") + "]",
       R("int"), "", "'data_type'"},
      {"record_call",
       "[" + std::string("{\"data_type\": \"size_t\", \"is_pointer\": false}") +
           "]",
       R("int"), "", "'value'"},
      {"record_call",
       "[" +
           std::string(
               "{\"data_type\": 5, \"is_pointer\": false, \"value\": 1}") +
           "]",
       R("int"), "", "Unsupported parameter type: 5"},
      {"record_call",
       "[" +
           std::string(
               "{\"data_type\": true, \"is_pointer\": false, \"value\": 1}") +
           "]",
       R("int"), "", "Unsupported parameter type: true"},
      {"record_call",
       "[" +
           std::string("{\"data_type\": \"Int\", \"is_pointer\": false, "
                       "\"value\": 1}") +
           "]",
       R("int"), "", "Unsupported parameter type: Int"},
      {"record_call",
       "[" +
           std::string(
               "{\"data_type\": {}, \"is_pointer\": false, \"value\": 1}") +
           "]",
       R("int"), "", "data_type must be a type name, not an object"},
      {"record_call", "[" + std::string(P("void", false, "1")) + "]", R("int"),
       "", "cannot make a value of type void"},
      {"record_call", "[" + std::string(P("void", true, "1")) + "]", R("int"),
       "", "cannot make a value of type void"},
      {"record_call", "[" + std::string(P("int", false, "5.0")) + "]", R("int"),
       "", "cannot convert 5.0 to int: an integer is required"},
      {"record_call",
       "[" +
           std::string(ok + ", " +
                       "{\"data_type\": \"int\", \"is_pointer\": false}") +
           "]",
       R("int"), "", "'value'"},
      // Of two faulty parameters, the first is reported.
      {"record_call",
       "[" + P("int", false, "5.0") + ", " + P("void", false, "1") + "]",
       R("int"), "", "cannot convert 5.0 to int: an integer is required"},
      {"record_call",
       "[" + P("void", false, "1") + ", " + P("int", false, "5.0") + "]",
       R("int"), "", "cannot make a value of type void"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params + " " + c.return_type);
    TempDir dir;
    std::string log = dir.File("log");
    Check(c,
          RunLibcall(CallArgs(kFixture, c.func, c.params, c.return_type), log));
    EXPECT_EQ(ReadFile(log), "loaded\n");
  }
  TempDir dir;
  std::string log = dir.File("log");
  Check({"record_call", ok, R("int"), "5"},
        RunLibcall(CallArgs(kFixture, "record_call", "[" + ok + "]", R("int")),
                   log));
  EXPECT_EQ(ReadFile(log), "loaded\ncalled 5\n");
}

// The loader's own words differ between platforms: only what the program
// adds around them is checked exactly.
// A fault in reading the result comes after the call: the function ran
// (its log line is there) and the run still ends with the error document.
TEST(EndToEndTest, FaultsAfterTheCallFollowIt) {
  const std::pair<Case, std::string> cases[] = {
      {{"record_then_null", "[" + P("int", false, "5") + "]", R("int", true),
        "", "the function returned a null pointer"},
       "loaded\ncalled 5\n"},
      {{"record_then_null", "[" + P("int", false, "6") + "]",
        "{\"data_type\": \"size_t\", \"is_pointer\": true}", "",
        "cannot read through the result: a data_type outside the type table "
        "makes it a C int, not a pointer"},
       "loaded\ncalled 6\n"},
  };
  for (const auto& [c, expected_log] : cases) {
    SCOPED_TRACE(c.params + " " + c.return_type);
    TempDir dir;
    std::string log = dir.File("log");
    Check(c,
          RunLibcall(CallArgs(kFixture, c.func, c.params, c.return_type), log));
    EXPECT_EQ(ReadFile(log), expected_log);
  }
}

TEST(EndToEndTest, LibraryAndFunctionFaultsComeFirst) {
  Outcome o = RunLibcall(CallArgs("/nonexistent/libnothing.so", "f", "{", "["));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::string open_prefix =
      "{\"error\": \"cannot open library '/nonexistent/libnothing.so': ";
  EXPECT_EQ(o.err.substr(0, open_prefix.size()), open_prefix) << o.err;
  EXPECT_GT(o.err.size(), open_prefix.size() + 4) << "no loader text";
  EXPECT_TRUE(o.err.ends_with("\"}\n")) << o.err;
  o = RunLibcall(CallArgs(kFixture, "no_such_function", "{", "["));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.substr(0, 11), "{\"error\": \"");
  EXPECT_NE(o.err.find("no_such_function"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("invalid JSON"), std::string::npos) << o.err;
  o = RunLibcall(CallArgs(kLibm, "cos", "[]", "["));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "{\"error\": \"return_type: invalid JSON: expected a JSON value, "
            "found end of text at line 1, column 2 (char 1)\"}\n");
}

TEST(EndToEndTest, CommandLineOutcomes) {
  Outcome o = RunLibcall({"--lib_path", kFixture, "-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("usage: libcall [-h] --lib_path LIB_PATH", 0), 0u);
  EXPECT_EQ(o.err, "");
  o = RunLibcall({"--lib_path", kFixture, "--func_name", "record_call",
                  "--return_type", ""});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("libcall: error: the following arguments are "
                       "required: --params\n"),
            std::string::npos);
  o = RunLibcall({"--lib_path", "-x", "--func_name", "f", "--params", "[]",
                  "--return_type", ""});
  EXPECT_EQ(o.status, 2);
  // The same value joined by "=" is taken: the loader then refuses it.
  o = RunLibcall({"--lib_path=-x", "--func_name", "f", "--params", "[]",
                  "--return_type", ""});
  EXPECT_EQ(o.status, 1);
  // The last of repeated options wins.
  o = RunLibcall({"--lib_path", "libnothing.so", "--lib_path", kLibm,
                  "--func_name", "cos", "--params", P("double", false, "0"),
                  "--return_type", R("double"), "--params",
                  "[" + P("double", false, "0") + "]"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"result\": 1.0}\n");
}

TEST(EndToEndTest, CrashInTheFunctionEndsBySignal) {
  Outcome o = RunLibcall(CallArgs(kFixture, "crash", "[]", ""));
  EXPECT_EQ(o.status, 128 + SIGSEGV);
  EXPECT_EQ(o.out, "");
}

TEST(EndToEndTest, UndeliverableResponseIsAnError) {
  // A device that is always full exists on Linux only.
  if (int full = open("/dev/full", O_WRONLY); full >= 0) {
    Outcome o = RunLibcall(CallArgs(kFixture, "id_int",
                                    "[" + P("int", false, "1") + "]", R("int")),
                           "", full);
    close(full);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "{\"error\": \"cannot write the response to standard "
              "output\"}\n");
  }

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // Nobody will read: writing raises SIGPIPE.
  Outcome o = RunLibcall(
      CallArgs(kFixture, "id_int", "[" + P("int", false, "1") + "]", R("int")),
      "", pipe_fds[1]);
  close(pipe_fds[1]);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "{\"error\": \"cannot write the response to standard output\"}\n");
}

}  // namespace

namespace {

// An output parameter object.
std::string Out(const std::string& type, const std::string& value,
                const std::string& name_json) {
  return "{\"data_type\": \"" + type +
         "\", \"is_pointer\": true, \"value\": " + value +
         ", \"is_in\": false, \"name\": " + name_json + "}";
}

struct OutCase {
  std::string lib;
  std::string func;
  std::string params;
  std::string return_type;
  std::string response;
};

// Each call succeeds with exactly the response given.
template <size_t N>
void RunOutCases(const OutCase (&cases)[N]) {
  for (const OutCase& c : cases) {
    SCOPED_TRACE(c.func + " " + c.params);
    Outcome o = RunLibcall(
        CallArgs(c.lib, c.func, "[" + c.params + "]", c.return_type));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.response);
    EXPECT_EQ(o.err, "");
  }
}

TEST(EndToEndTest, OutParameters) {
  const OutCase cases[] = {
      {kFixture, "write_every_type",
       Out("bool", "false", "\"b\"") + ", " + Out("char", "0", "\"c\"") + ", " +
           Out("unsigned char", "0", "\"uc\"") + ", " +
           Out("short", "0", "\"s\"") + ", " +
           Out("unsigned short", "0", "\"us\"") + ", " +
           Out("int", "0", "\"i\"") + ", " +
           Out("unsigned int", "0", "\"ui\"") + ", " +
           Out("long", "0", "\"l\"") + ", " +
           Out("unsigned long", "0", "\"ul\"") + ", " +
           Out("long long", "0", "\"ll\"") + ", " +
           Out("unsigned long long", "0", "\"ull\"") + ", " +
           Out("float", "0", "\"f\"") + ", " + Out("double", "0", "\"d\""),
       "",
       "{\"result\": null, \"out_params\": ["
       "{\"name\": \"b\", \"data_type\": \"bool\", \"value\": true}, "
       "{\"name\": \"c\", \"data_type\": \"char\", \"value\": 120}, "
       "{\"name\": \"uc\", \"data_type\": \"unsigned char\", \"value\": 200}, "
       "{\"name\": \"s\", \"data_type\": \"short\", \"value\": -300}, "
       "{\"name\": \"us\", \"data_type\": \"unsigned short\", \"value\": "
       "65000}, "
       "{\"name\": \"i\", \"data_type\": \"int\", \"value\": -70000}, "
       "{\"name\": \"ui\", \"data_type\": \"unsigned int\", \"value\": "
       "4000000000}, "
       "{\"name\": \"l\", \"data_type\": \"long\", \"value\": -5000000000}, "
       "{\"name\": \"ul\", \"data_type\": \"unsigned long\", \"value\": "
       "18000000000000000000}, "
       "{\"name\": \"ll\", \"data_type\": \"long long\", \"value\": "
       "-9223372036854775808}, "
       "{\"name\": \"ull\", \"data_type\": \"unsigned long long\", \"value\": "
       "18446744073709551615}, "
       "{\"name\": \"f\", \"data_type\": \"float\", \"value\": "
       "0.10000000149011612}, "
       "{\"name\": \"d\", \"data_type\": \"double\", \"value\": "
       "-2.5e-300}]}\n"},
      {kFixture, "swap_ints",
       Out("int", "1", "\"a\"") + ", " + Out("int", "2", "\"a\""), "",
       "{\"result\": null, \"out_params\": ["
       "{\"name\": \"a\", \"data_type\": \"int\", \"value\": 2}, "
       "{\"name\": \"a\", \"data_type\": \"int\", \"value\": 1}]}\n"},
      // A box the function leaves alone reports its converted value.
      {kFixture, "write_nothing", Out("unsigned int", "-1", "\"u\""), "",
       "{\"result\": null, \"out_params\": [{\"name\": \"u\", \"data_type\": "
       "\"unsigned int\", \"value\": 4294967295}]}\n"},
      // Only the marked pointer parameters are reported; names of any kind.
      {kFixture, "add_and_store",
       "{\"data_type\": \"int\", \"is_pointer\": false, \"value\": 6, "
       "\"is_in\": false, \"name\": \"x\"}, " +
           P("int", false, "7") + ", " +
           Out("int", "0", "{\"caf\\u00e9\": [1, \"\\ud83d\\ude00\"]}"),
       R("int"),
       "{\"result\": 42, \"out_params\": [{\"name\": {\"caf\\u00e9\": [1, "
       "\"\\ud83d\\ude00\"]}, \"data_type\": \"int\", \"value\": 13}]}\n"},
      {kFixture, "add_and_store",
       P("int", false, "6") + ", " + P("int", false, "7") + ", " +
           P("int", true, "0"),
       R("int"), "{\"result\": 42}\n"},
      {kLibm, "frexp",
       P("double", false, "8") + ", " + Out("int", "0", "\"exponent\""),
       R("double"),
       "{\"result\": 0.5, \"out_params\": [{\"name\": \"exponent\", "
       "\"data_type\": \"int\", \"value\": 4}]}\n"},
  };
  RunOutCases(cases);
}

}  // namespace

namespace {

// What the called code prints, however it prints it, and when it ends the
// process itself: standard output holds the response line or nothing,
// everything the library wrote is on standard error, and only the runner
// decides the status.
TEST(EndToEndTest, CalledCodeCannotCorruptOrForgeTheOutcome) {
  const std::string kMisbehaving = MISBEHAVING_LIBRARY;
  auto ended = [](int status) {
#if defined(__GLIBC__)
    // Only glibc tells the program the status that exit was given.
    std::string with_status = " with status " + std::to_string(status);
#else
    std::string with_status;
#endif
    return "{\"error\": \"the called code ended the process" + with_status +
           " before the response was written\"}\n";
  };
  struct ChannelCase {
    std::string func;
    std::string params;
    int status;
    std::string out;
    std::string err;  // After the constructor's "loading" line.
  };
  const ChannelCase cases[] = {
      {"print_partial", "[]", 0, "{\"result\": 7}\n", "partial"},
      {"write_raw", "[]", 0, "{\"result\": 7}\n", "raw"},
      // The forged line comes at exit, after the response, on stderr.
      {"forge_at_exit", "[]", 0, "{\"result\": 7}\n", "{\"result\": 42}\n"},
      {"exit_with", "[" + P("int", false, "0") + "]", 1, "",
       "leaving with 0\n" + ended(0)},
      {"exit_with", "[" + P("int", false, "1") + "]", 1, "",
       "leaving with 1\n" + ended(1)},
      {"exit_with", "[" + P("int", false, "2") + "]", 1, "",
       "leaving with 2\n" + ended(2)},
      {"exit_with", "[" + P("int", false, "3") + "]", 1, "",
       "leaving with 3\n" + ended(3)},
      {"print_then_crash", "[]", 128 + SIGSEGV, "", "about to crash"},
      // After an error document nothing else reaches standard error.
      {"forge_error_at_exit", "[]", 1, "",
       "{\"error\": \"the function returned a null pointer\"}\n"},
      // A failure after loading: the library's text, then the document.
      {"print_partial", "{", 1, "",
       "{\"error\": \"params: invalid JSON: expected a string as member name "
       "at line 1, column 2 (char 1)\"}\n"},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.func + " " + c.params);
    Outcome o = RunLibcall(
        CallArgs(kMisbehaving, c.func, c.params, R("int", c.status == 1)));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "loading\n" + c.err);
  }
  // An exit from the library's initialisation, before anything is called.
  setenv("LIBCALL_EXIT_ON_LOAD", "1", 1);
  Outcome on_load =
      RunLibcall(CallArgs(kMisbehaving, "print_partial", "[]", R("int")));
  unsetenv("LIBCALL_EXIT_ON_LOAD");
  EXPECT_EQ(on_load.status, 1);
  EXPECT_EQ(on_load.out, "");
  EXPECT_EQ(on_load.err, "loading\n" + ended(4));
  // With standard error closed, what the library prints is dropped.
  Outcome o = RunLibcall(
      CallArgs(kMisbehaving, "print_partial", "[]", R("int")), "", -1, true);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"result\": 7}\n");
}

// The help and the refusal keep their streams.
TEST(EndToEndTest, HelpAndUsageKeepTheirStreams) {
  Outcome o = RunLibcall({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("usage: libcall", 0), 0u);
  EXPECT_EQ(o.err, "");
  o = RunLibcall({"--bogus"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("usage: libcall", 0), 0u);
}

}  // namespace

namespace {

// A pointer parameter with a count (the arrays-and-texts extension),
// reported after the call.
std::string Counted(const std::string& type, int count,
                    const std::string& value, const std::string& name) {
  return "{\"data_type\": \"" + type +
         "\", \"is_pointer\": true, \"count\": " + std::to_string(count) +
         ", \"value\": " + value + ", \"is_in\": false, \"name\": \"" + name +
         "\"}";
}

std::string TextResult() {
  return "{\"data_type\": \"char\", \"is_pointer\": true, \"is_text\": true}";
}

TEST(EndToEndTest, ArraysAndTexts) {
  const OutCase cases[] = {
      {kFixture, "scale",
       Counted("double", 4, "[1.5, -2, 0.25]", "values") + ", " +
           P("int", false, "3") + ", " + P("double", false, "2"),
       "",
       "{\"result\": null, \"out_params\": [{\"name\": \"values\", "
       "\"data_type\": \"double\", \"value\": [3.0, -4.0, 0.5, 0.0]}]}\n"},
      // Bytes that are not UTF-8 go in and come back as lone surrogates.
      {kFixture, "reverse_text",
       Counted("char", 8, "\"\\udcffab\\udc80\"", "text"), "",
       "{\"result\": null, \"out_params\": [{\"name\": \"text\", "
       "\"data_type\": \"char\", \"value\": \"\\udc80ba\\udcff\"}]}\n"},
      {kFixture, "text_result", P("int", false, "0"), TextResult(),
       "{\"result\": \"hello\"}\n"},
      {kFixture, "text_result", P("int", false, "1"), TextResult(),
       "{\"result\": null}\n"},
      {kFixture, "text_result", P("int", false, "2"), TextResult(),
       "{\"result\": \"\\udce9t\\udce9\"}\n"},
      // Without the new members, the contract's own meaning: a char
      // pointer result is its first byte, a char box one byte.
      {kFixture, "text_result", P("int", false, "0"), R("char", true),
       "{\"result\": 104}\n"},
      {kFixture, "char_box", Out("char", "65", "\"c\""), R("int"),
       "{\"result\": 65, \"out_params\": [{\"name\": \"c\", \"data_type\": "
       "\"char\", \"value\": 90}]}\n"},
  };
  RunOutCases(cases);
  Outcome o = RunLibcall(CallArgs(kFixture, "text_result",
                                  "[" + P("int", false, "0") + "]",
                                  "{\"data_type\": \"int\", \"is_pointer\": "
                                  "true, \"is_text\": 1}"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "{\"error\": \"is_text is only for a char result with is_pointer "
            "true\"}\n");
}

// The same calls made directly, in this process, give the expected answers.
template <typename Function>
Function Direct(const std::string& library, const char* name) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (symbol == nullptr) ADD_FAILURE() << "cannot load " << name;
  return reinterpret_cast<Function>(symbol);
}

std::string ByteList(const unsigned char* bytes, size_t count) {
  std::string list = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(bytes[i]);
  }
  return list + "]";
}

TEST(EndToEndTest, ArraysAndTextsWithRealLibraries) {
  using Compress = int (*)(unsigned char*, unsigned long*, const unsigned char*,
                           unsigned long);
  using Version = const char* (*)();
  const std::string text = "hello hello hello";
  unsigned char packed[64] = {};
  unsigned long packed_size = sizeof packed;
  auto compress = Direct<Compress>(kLibz, "compress");
  auto zlib_version = Direct<Version>(kLibz, "zlibVersion");
  ASSERT_NE(compress, nullptr);
  ASSERT_NE(zlib_version, nullptr);
  ASSERT_EQ(compress(packed, &packed_size,
                     reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()),
            0);

  Outcome o = RunLibcall(
      CallArgs(kLibz, "compress",
               "[" + Counted("unsigned char", 64, "[]", "dest") + ", " +
                   Out("unsigned long", "64", "\"dest_len\"") + ", " +
                   P("char", false, "\"" + text + "\"") + ", " +
                   P("unsigned long", false, std::to_string(text.size())) + "]",
               R("int")));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"result\": 0, \"out_params\": [{\"name\": \"dest\", "
            "\"data_type\": \"unsigned char\", \"value\": " +
                ByteList(packed, sizeof packed) +
                "}, {\"name\": \"dest_len\", \"data_type\": \"unsigned long\", "
                "\"value\": " +
                std::to_string(packed_size) + "}]}\n");

  o = RunLibcall(
      CallArgs(kLibz, "uncompress",
               "[" + Counted("char", 32, "\"\"", "dest") + ", " +
                   Out("unsigned long", "32", "\"dest_len\"") + ", " +
                   "{\"data_type\": \"unsigned char\", \"is_pointer\": true, "
                   "\"count\": " +
                   std::to_string(packed_size) +
                   ", \"value\": " + ByteList(packed, packed_size) + "}, " +
                   P("unsigned long", false, std::to_string(packed_size)) + "]",
               R("int")));
  EXPECT_EQ(o.out,
            "{\"result\": 0, \"out_params\": [{\"name\": \"dest\", "
            "\"data_type\": \"char\", \"value\": \"" +
                text +
                "\"}, {\"name\": \"dest_len\", \"data_type\": \"unsigned "
                "long\", \"value\": 17}]}\n");

  o = RunLibcall(CallArgs(kLibz, "zlibVersion", "[]", TextResult()));
  EXPECT_EQ(o.out, "{\"result\": \"" + std::string(zlib_version()) + "\"}\n");

  setenv("LIBCALL_TEST_GREETING", "hello", 1);
  o = RunLibcall(CallArgs(
      kLibc, "getenv",
      "[" + P("char", false, "\"LIBCALL_TEST_GREETING\"") + "]", TextResult()));
  unsetenv("LIBCALL_TEST_GREETING");
  EXPECT_EQ(o.out, "{\"result\": \"hello\"}\n");
  o = RunLibcall(CallArgs(
      kLibc, "getenv",
      "[" + P("char", false, "\"LIBCALL_TEST_GREETING\"") + "]", TextResult()));
  EXPECT_EQ(o.out, "{\"result\": null}\n");

  std::string cwd = std::filesystem::current_path().string();
  o = RunLibcall(CallArgs(kLibc, "getcwd",
                          "[" + Counted("char", 4096, "\"\"", "buf") + ", " +
                              P("unsigned long", false, "4096") + "]",
                          TextResult()));
  EXPECT_EQ(o.out, "{\"result\": \"" + cwd +
                       "\", \"out_params\": [{\"name\": \"buf\", "
                       "\"data_type\": \"char\", \"value\": \"" +
                       cwd + "\"}]}\n");
}

}  // namespace
