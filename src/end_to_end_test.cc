// Runs the built program against the fixture libraries and real system
// libraries, checking the exact output, error document and exit status.
// Every test is a table of Case rows given to one runner.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.h"

extern char** environ;

namespace {

using namespace test_json;

const std::string kFixture = FIXTURE_LIBRARY;
const std::string kMisbehaving = MISBEHAVING_LIBRARY;
const std::string kLibm = SYSTEM_LIBM;
const std::string kLibc = SYSTEM_LIBC;
const std::string kLibz = SYSTEM_LIBZ;

// Where the program's standard output goes.
enum class Stdout {
  kFile,             // A fresh file, read after the run.
  kNonBlockingPipe,  // A pipe with O_NONBLOCK, read only once it is full.
  kFull,             // /dev/full, where every write fails (skipped where
                     // there is none).
  kClosedPipe,       // A pipe whose reading end is closed.
};

// One run of the program and what it must give.
struct Case {
  std::vector<std::string> args;
  int status;       // The exit status, or 128 + the signal.
  std::string out;  // Exact; "<any>" stands for any run of text.
  std::string err;
  std::vector<std::string> env = {};  // NAME=VALUE, added to the test's own.
  std::string input = "";             // Standard input.
  Stdout stdout_to = Stdout::kFile;
  bool close_stderr = false;  // Started with descriptor 2 closed.
};

std::vector<std::string> CallArgs(const std::string& lib,
                                  const std::string& func,
                                  const std::string& params,
                                  const std::string& return_type) {
  return {"--lib_path", lib,    "--func_name",   func,
          "--params",   params, "--return_type", return_type};
}

std::string Response(const std::string& result) {
  return "{\"result\": " + result + "}\n";
}

std::string ErrorDocument(const std::string& message_json_body) {
  return "{\"error\": \"" + message_json_body + "\"}\n";
}

// A call that succeeds with `result` alone.
Case Ok(const std::vector<std::string>& args, const std::string& result) {
  return {args, 0, Response(result), ""};
}

// A call that fails with `message` (as written inside the JSON string).
Case Fails(const std::vector<std::string>& args, const std::string& message) {
  return {args, 1, "", ErrorDocument(message)};
}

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

bool UnderEmulator() { return ProgramCommand().size() > 1; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, n);
  }
  return text;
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

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The test's own environment with `extra` set over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced |= x.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // The program's peak resident memory.
};

// The program's three standard descriptors for `c`: standard input from a
// file holding c.input, standard error to a file, standard output as asked.
// Returns false when the asked output cannot be had here.
struct Descriptors {
  posix_spawn_file_actions_t actions;
  int stdout_read = -1;   // A pipe's reading end, for the runner.
  int stdout_write = -1;  // Its writing end (or /dev/full), the program's.
};

bool PrepareDescriptors(const Case& c, const TempDir& dir, Descriptors* d) {
  posix_spawn_file_actions_init(&d->actions);
  std::ofstream(dir.File("in"), std::ios::binary) << c.input;
  posix_spawn_file_actions_addopen(&d->actions, 0, dir.File("in").c_str(),
                                   O_RDONLY, 0);
  if (c.close_stderr) {
    posix_spawn_file_actions_addclose(&d->actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&d->actions, 2, dir.File("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  int pipe_fds[2];
  switch (c.stdout_to) {
    case Stdout::kFile:
      posix_spawn_file_actions_addopen(&d->actions, 1, dir.File("out").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      return true;
    case Stdout::kFull:
      d->stdout_write = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Stdout::kNonBlockingPipe:
    case Stdout::kClosedPipe:
      if (pipe(pipe_fds) != 0) return false;
      fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
      fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
      d->stdout_read = pipe_fds[0];
      d->stdout_write = pipe_fds[1];
      if (c.stdout_to == Stdout::kNonBlockingPipe) {
        fcntl(d->stdout_write, F_SETFL, O_NONBLOCK);
      } else {
        close(d->stdout_read);  // Nobody reads: writing raises SIGPIPE.
        d->stdout_read = -1;
      }
      break;
  }
  if (d->stdout_write < 0) return false;
  posix_spawn_file_actions_adddup2(&d->actions, d->stdout_write, 1);
  return true;
}

// The exit status, or 128 + the signal; the peak resident memory in KiB.
int WaitForExit(pid_t pid, long* max_rss_kib) {
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
#if defined(__APPLE__)
  *max_rss_kib = usage.ru_maxrss / 1024;  // Bytes there.
#else
  *max_rss_kib = usage.ru_maxrss;
#endif
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An emulator reports a signal that ends the program in a line of its own.
void RemoveEmulatorNote(std::string* err) {
  size_t note = err->find("qemu: uncaught target signal");
  if (note != std::string::npos) {
    err->erase(note, err->find('\n', note) + 1 - note);
  }
}

// Runs the program as `c` says; false when the case cannot run here.
bool RunLibcall(const Case& c, Outcome* outcome) {
  TempDir dir;
  Descriptors d;
  if (!PrepareDescriptors(c, dir, &d)) return false;
  std::vector<std::string> argv_strings = ProgramCommand();
  argv_strings.insert(argv_strings.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env_strings = Environment(c.env);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &d.actions, nullptr, argv.data(),
                             envp.data());
  posix_spawn_file_actions_destroy(&d.actions);
  if (d.stdout_write >= 0) close(d.stdout_write);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return true;
  }
  if (d.stdout_read >= 0) {
    // Let the program fill the pipe and meet a full one before reading.
    usleep(200 * 1000);
    outcome->out = ReadAll(d.stdout_read);
    close(d.stdout_read);
  }
  outcome->status = WaitForExit(pid, &outcome->max_rss_kib);
  if (c.stdout_to == Stdout::kFile) outcome->out = ReadFile(dir.File("out"));
  outcome->err = ReadFile(dir.File("err"));
  if (UnderEmulator()) RemoveEmulatorNote(&outcome->err);
  return true;
}

// Whether `actual` is `expected`, where each "<any>" in `expected` stands
// for any run of text.
bool Matches(const std::string& expected, const std::string& actual) {
  const std::string kAny = "<any>";
  size_t hole = expected.find(kAny);
  if (hole == std::string::npos) return expected == actual;
  if (actual.compare(0, hole, expected, 0, hole) != 0) return false;
  std::string rest = expected.substr(hole + kAny.size());
  size_t next_hole = rest.find(kAny);
  std::string piece = rest.substr(0, next_hole);
  if (next_hole == std::string::npos) {
    return actual.size() >= hole + piece.size() && actual.ends_with(piece);
  }
  for (size_t at = actual.find(piece, hole); at != std::string::npos;
       at = actual.find(piece, at + 1)) {
    if (Matches(kAny + rest.substr(next_hole + kAny.size()),
                actual.substr(at + piece.size()))) {
      return true;
    }
  }
  return false;
}

// The one runner: each case's status, standard output and standard error.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += " '" + arg + "'";
    SCOPED_TRACE(trace.substr(0, 300));
    Outcome o;
    if (!RunLibcall(c, &o)) {
      std::printf("skipped here (no such output):%s\n", trace.c_str());
      continue;
    }
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(Matches(c.out, o.out))
        << "stdout: " << o.out.substr(0, 2000)
        << "\nexpected: " << c.out.substr(0, 2000);
    EXPECT_TRUE(Matches(c.err, o.err))
        << "stderr: " << o.err.substr(0, 2000)
        << "\nexpected: " << c.err.substr(0, 2000);
  }
}

// The JSON array of `count` values that `value(i)` gives.
template <typename Value>
std::string ListOf(int count, Value value) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + value(i);
  return text + "]";
}

TEST(EndToEndTest, IdentityForEveryType) {
  auto id = [](const std::string& func, const std::string& type,
               const std::string& value, const std::string& result) {
    return Ok(
        CallArgs(kFixture, func, List({Param(type, value)}), Return(type)),
        result);
  };
  RunCases({
      id("id_bool", "bool", "true", "true"),
      id("id_bool", "bool", "\"false\"", "true"),
      id("id_bool", "bool", "[]", "false"),
      id("id_uchar", "unsigned char", "300", "44"),
      id("id_short", "short", "40000", "-25536"),
      id("id_ushort", "unsigned short", "-1", "65535"),
      id("id_int", "int", "4294967295", "-1"),
      id("id_int", "int", "-2147483648", "-2147483648"),
      id("id_uint", "unsigned int", "-1", "4294967295"),
      id("id_long", "long", "-9223372036854775808", "-9223372036854775808"),
      id("id_ulong", "unsigned long", "18446744073709551615",
         "18446744073709551615"),
      id("id_llong", "long long", "18446744073709551623", "7"),
      id("id_ullong", "unsigned long long", "-1", "18446744073709551615"),
      id("id_float", "float", "0.1", "0.10000000149011612"),
      id("id_float", "float", "16777217", "16777216.0"),
      id("id_float", "float", "3.5e38", "Infinity"),
      id("id_double", "double", "1e400", "Infinity"),
      id("id_double", "double", "-0.0", "-0.0"),
      id("id_double", "double", "5", "5.0"),
      id("id_double", "double", "1e-05", "1e-05"),
      Ok(CallArgs(kFixture, "nan_result", "[]", Return("double")), "NaN"),
  });
}

TEST(EndToEndTest, WideResultsReadAsTheDeclaredType) {
  auto wide = [](const std::string& func, const std::string& return_type,
                 const std::string& result) {
    return Ok(CallArgs(kFixture, func, "[]", return_type), result);
  };
  RunCases({
      wide("wide_value", Return("unsigned char"), "129"),
      wide("wide_value", Return("char"), "129"),
      wide("wide_value", Return("short"), "-32639"),
      wide("wide_value", Return("unsigned short"), "32897"),
      wide("wide_value", Return("int"), "-2147450751"),
      wide("wide_value", Return("unsigned int"), "2147516545"),
      wide("wide_value", Return("long long"), "-9223372030412291967"),
      wide("wide_value", Return("unsigned long"), "9223372043297259649"),
      wide("wide_value", Return("bool"), "true"),
      wide("wide_low_zero", Return("bool"), "false"),
      wide("wide_low_zero", Return("unsigned char"), "0"),
      // A name outside the table is a C int result.
      wide("wide_value", R"({"data_type": "size_t"})", "-2147450751"),
      wide("wide_value", R"({"data_type": 5, "is_pointer": false})",
           "-2147450751"),
      wide("wide_value", R"({"data_type": null})", "-2147450751"),
      wide("char_z", Return("char"), "122"),
      wide("char_high", Return("char"), "233"),
  });
}

TEST(EndToEndTest, FloatAndBoolTravelAsThemselves) {
  RunCases({
      Ok(CallArgs(kFixture, "float_bool_mix",
                  List({Param("float", "1.5"), Param("bool", "true"),
                        Param("float", "0.25"), Param("double", "3"),
                        Param("bool", "0"), Param("int", "7")}),
                  Return("double")),
         "1608.75"),
      Ok(CallArgs(kFixture, "float_half", List({Param("float", "3")}),
                  Return("float")),
         "1.5"),
      Ok(CallArgs(kFixture, "bool_to_int", List({Param("bool", "256")}),
                  Return("int")),
         "7"),
      Ok(CallArgs(kFixture, "bool_to_int", List({Param("bool", "0.0")}),
                  Return("int")),
         "3"),
  });
}

TEST(EndToEndTest, PointerResults) {
  auto call = [](const std::string& func, const std::string& return_type) {
    return CallArgs(kFixture, func, "[]", return_type);
  };
  RunCases({
      Ok(call("ptr_int", Return("int", true)), "-42"),
      Ok(call("ptr_double", Return("double", true)), "2.5"),
      Ok(call("ptr_char", Return("char", true)), "65"),
      Ok(call("ptr_ull", Return("unsigned long long", true)),
         "18446744073709551615"),
      Ok(call("ptr_bool", Return("bool", true)), "true"),
      Ok(call("ptr_any", Return("void", true)), "null"),
      Ok(call("ptr_null", Return("void", true)), "null"),
      Ok(call("do_nothing", ""), "null"),
      Ok(call("do_nothing", Return("void")), "null"),
      Fails(call("ptr_null", Return("int", true)),
            "the function returned a null pointer"),
      Fails(call("ptr_int", R"({"data_type": "size_t", "is_pointer": true})"),
            "cannot read through the result: a data_type outside the type "
            "table makes it a C int, not a pointer"),
  });
}

TEST(EndToEndTest, TextAndBoxArguments) {
  auto call = [](const std::string& func, const std::string& param,
                 const std::string& return_type) {
    return CallArgs(kFixture, func, "[" + param + "]", return_type);
  };
  const std::string ull = Return("unsigned long long");
  RunCases({
      // A non-pointer char is the text form, as UTF-8 with a NUL.
      Ok(call("text_bytes", Param("char", "42"), ull), "13362"),
      Ok(call("text_bytes", Param("char", "\"AB\""), ull), "16706"),
      Ok(call("text_bytes", Param("char", R"("a\u0000b")"), ull), "97"),
      Ok(call("text_length", Param("char", R"("h\u00e9llo")"), ull), "6"),
      Ok(call("text_length", Param("char", R"("\ud83d\ude00")"), ull), "4"),
      Ok(call("text_length", Param("char", "1e2"), ull), "5"),
      Ok(call("text_length", Param("char", "true"), ull), "4"),
      Ok(call("text_length", Param("char", "[1,{}]"), ull), "7"),
      Fails(call("text_length", Param("char", R"("\ud800")"), ull),
            "a char text holds a lone surrogate, which has no UTF-8 form"),
      // A pointer parameter passes the address of its own box.
      Ok(call("char_box", Pointer("char", "65"), Return("int")), "65"),
      Ok(call("char_box", Pointer("char", "true"), Return("int")), "1"),
      Fails(call("char_box", Pointer("char", "\"A\""), Return("int")),
            R"(cannot convert \"A\" to char: an integer is required)"),
      Ok(call("read_double_box", Pointer("double", "1e400"), Return("double")),
         "Infinity"),
      Ok(call("read_float_box", Pointer("float", "0.1"), Return("float")),
         "0.10000000149011612"),
      Ok(call("read_bool_box", Pointer("bool", "\"false\""),
              Return("unsigned char")),
         "1"),
      Ok(call("read_llong_box", Pointer("long long", "-1"),
              Return("long long")),
         "-1"),
  });
}

TEST(EndToEndTest, RealLibraries) {
  RunCases({
      Ok(CallArgs(kLibm, "cos", List({Param("double", "0")}), Return("double")),
         "1.0"),
      Ok(CallArgs(kLibm, "pow",
                  List({Param("double", "2"), Param("double", "0.5")}),
                  Return("double")),
         "1.4142135623730951"),
      Ok(CallArgs(kLibm, "ldexp",
                  List({Param("double", "1"), Param("int", "-20")}),
                  Return("double")),
         "9.5367431640625e-07"),
      Ok(CallArgs(kLibm, "cosf", List({Param("float", "0")}), Return("float")),
         "1.0"),
      Ok(CallArgs(kLibc, "strlen", List({Param("char", "\"hello\"")}),
                  Return("unsigned long")),
         "5"),
      Ok(CallArgs(kLibc, "abs", List({Param("int", "-5")}), Return("int")),
         "5"),
      Ok(CallArgs(kLibc, "atoi", List({Param("char", "-123")}), Return("int")),
         "-123"),
      Ok(CallArgs(kLibc, "strtoull",
                  List({Param("char", "\"18446744073709551615\""),
                        Param("long", "0"), Param("int", "10")}),
                  Return("unsigned long long")),
         "18446744073709551615"),
  });
}

// check_1024 answers the index of the first argument that is not its own
// index (as its type holds it), or -1.
TEST(EndToEndTest, ThousandAndTwentyFourArguments) {
  const char* types[] = {"int",   "double",        "long long",      "float",
                         "short", "unsigned char", "unsigned short", "long"};
  auto params = [&](int count, int swap_a = -1, int swap_b = -1) {
    return ListOf(count, [&](int i) {
      int value = i == swap_a ? swap_b : i == swap_b ? swap_a : i;
      return Param(types[i % 8], std::to_string(value));
    });
  };
  auto call = [](const std::string& params) {
    return CallArgs(kFixture, "check_1024", params, Return("int"));
  };
  std::string one_too_many = params(1025);
  one_too_many.insert(one_too_many.size() - 1, ", 5");
  RunCases({
      Ok(call(params(1024)), "-1"),
      // Two neighbours of different kinds swapped, and two of the same kind
      // far apart: the first one out of place is named.
      Ok(call(params(1024, 700, 701)), "700"),
      Ok(call(params(1024, 9, 1017)), "9"),
      Fails(call(params(1025)), "too many parameters: 1025 (at most 1024)"),
      // Every element is converted before the count is checked.
      Fails(call(one_too_many),
            "Each parameter must be an object with type, is_pointer and "
            "value"),
  });
}

// stack_small answers 0 when all of its 27 arguments arrived as sent, else
// the 1-based position of the first that did not: the small kinds after
// the registers are full travel on the stack.
TEST(EndToEndTest, SmallArgumentsOnTheStack) {
  auto call = [](const std::string& last_float) {
    std::string params = "[";
    for (int i = 1; i <= 8; ++i) {
      params += Param("long", std::to_string(i)) + ", ";
    }
    for (int i = 1; i <= 8; ++i) {
      params += Param("double", std::to_string(i) + ".5") + ", ";
    }
    params +=
        Param("bool", "true") + ", " + Param("unsigned char", "200") + ", " +
        Param("short", "-300") + ", " + Param("unsigned short", "65000") +
        ", " + Param("float", "1.25") + ", " + Param("char", "\"stack\"") +
        ", " + Param("bool", "false") + ", " + Param("unsigned char", "7") +
        ", " + Param("short", "-2") + ", " + Param("unsigned short", "1") +
        ", " + Param("float", last_float) + "]";
    return CallArgs(kFixture, "stack_small", params, Return("int"));
  };
  RunCases({
      Ok(call("-0.75"), "0"),
      // A wrong last argument is seen, so the check can fail.
      Ok(call("0.75"), "27"),
  });
}

// Results narrower than a register: the callee may leave the wider value's
// bits above the declared type.
TEST(EndToEndTest, NarrowResults) {
  auto narrow = [](const std::string& func, const std::string& param,
                   const std::string& type, const std::string& result) {
    return Ok(CallArgs(kFixture, func, "[" + param + "]", Return(type)),
              result);
  };
  RunCases({
      narrow("narrow_bool", Param("int", "256"), "bool", "true"),
      narrow("narrow_bool", Param("int", "255"), "bool", "false"),
      narrow("narrow_char", Param("int", "74565"), "char", "69"),
      narrow("narrow_uchar", Param("int", "-1"), "unsigned char", "255"),
      narrow("narrow_short", Param("int", "305432421"), "short", "-30875"),
      narrow("narrow_ushort", Param("int", "-1"), "unsigned short", "65535"),
      narrow("narrow_float", Param("double", "0.1"), "float",
             "0.10000000149011612"),
  });
}

// With LIBCALL_FIXTURE_TRACE set the fixture prints "loaded" when it is
// opened and "called N" from record_call and record_then_null, on standard
// error before the runner's own document.
const std::vector<std::string> kTrace = {"LIBCALL_FIXTURE_TRACE=1"};

// A call of record_call that fails with `message` before the call: the
// library was loaded, the function never ran.
Case RefusedBeforeTheCall(const std::string& params,
                          const std::string& return_type,
                          const std::string& message) {
  Case c =
      Fails(CallArgs(kFixture, "record_call", params, return_type), message);
  c.env = kTrace;
  c.err = "loaded\n" + c.err;
  return c;
}

// Failing runs must leave the function uncalled, yet have loaded the
// library first.
TEST(EndToEndTest, FaultsBeforeTheCallLeaveTheFunctionUncalled) {
  const auto& refused = RefusedBeforeTheCall;
  const std::string ok = Param("int", "5");
  Case called =
      Ok(CallArgs(kFixture, "record_call", List({ok}), Return("int")), "5");
  called.env = kTrace;
  called.err = "loaded\ncalled 5\n";
  RunCases({
      refused("[]", "   ",
              "return_type: invalid JSON: expected a JSON value, found end of "
              "text at line 1, column 4 (char 3)"),
      refused("[]", R"({"data_type": "int"})", "'is_pointer'"),
      refused("[]", R"({"data_type": "void"})", "'is_pointer'"),
      refused("[]", R"({"is_pointer": false})", "'data_type'"),
      refused("[]", R"(["int"])",
              "return_type must be an object with data_type and is_pointer"),
      refused("[]", R"({"data_type": ["int"], "is_pointer": false})",
              "data_type must be a type name, not an array"),
      // A return fault comes before a params fault.
      refused("{", "[]",
              "return_type must be an object with data_type and is_pointer"),
      refused("{", Return("int"),
              "params: invalid JSON: expected a string as member name at line "
              "1, column 2 (char 1)"),
      refused("[5]", Return("int"),
              "Each parameter must be an object with type, is_pointer and "
              "value"),
      refused(R"([{"data_type": "int"}])", Return("int"), "'is_pointer'"),
      refused(R"([{"is_pointer": false, "value": 1}])", Return("int"),
              "'data_type'"),
      refused(R"([{"data_type": "size_t", "is_pointer": false}])",
              Return("int"), "'value'"),
      refused(R"([{"data_type": 5, "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: 5"),
      refused(R"([{"data_type": true, "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: true"),
      refused(R"([{"data_type": "Int", "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: Int"),
      refused(R"([{"data_type": {}, "is_pointer": false, "value": 1}])",
              Return("int"), "data_type must be a type name, not an object"),
      refused(List({Param("void", "1")}), Return("int"),
              "cannot make a value of type void"),
      refused(List({Pointer("void", "1")}), Return("int"),
              "cannot make a value of type void"),
      refused(List({Param("int", "5.0")}), Return("int"),
              "cannot convert 5.0 to int: an integer is required"),
      refused(List({ok, R"({"data_type": "int", "is_pointer": false})"}),
              Return("int"), "'value'"),
      // Of two faulty parameters, the first is reported.
      refused(List({Param("int", "5.0"), Param("void", "1")}), Return("int"),
              "cannot convert 5.0 to int: an integer is required"),
      refused(List({Param("void", "1"), Param("int", "5.0")}), Return("int"),
              "cannot make a value of type void"),
      called,
  });
}

// A fault in reading the result comes after the call: the function ran
// (its trace line is there) and the run still ends with the error document.
TEST(EndToEndTest, FaultsAfterTheCallFollowIt) {
  auto after = [](const std::string& n, const std::string& return_type,
                  const std::string& message) {
    Case c = Fails(CallArgs(kFixture, "record_then_null",
                            List({Param("int", n)}), return_type),
                   message);
    c.env = kTrace;
    c.err = "loaded\ncalled " + n + "\n" + c.err;
    return c;
  };
  RunCases({
      after("5", Return("int", true), "the function returned a null pointer"),
      after("6", R"({"data_type": "size_t", "is_pointer": true})",
            "cannot read through the result: a data_type outside the type "
            "table makes it a C int, not a pointer"),
  });
}

// The loader's own words differ between platforms: only what the program
// adds around them is checked exactly.
TEST(EndToEndTest, LibraryAndFunctionFaultsComeFirst) {
  RunCases({
      {CallArgs("/nonexistent/libnothing.so", "f", "{", "["), 1, "",
       "{\"error\": \"cannot open library '/nonexistent/libnothing.so': "
       "<any>\"}\n"},
      // Bytes that are not UTF-8 in outside text, an encoded surrogate's
      // too, are each written as U+FFFD.
      {CallArgs("/nonexistent/\xED\xA0\x80\xFF", "f", "{", "["), 1, "",
       "{\"error\": \"cannot open library "
       "'/nonexistent/\\ufffd\\ufffd\\ufffd\\ufffd': <any>\"}\n"},
      {CallArgs(kFixture, "no_such_function", "{", "["), 1, "",
       "{\"error\": \"<any>no_such_function<any>\"}\n"},
      {CallArgs(kFixture, "no_such_\xED\xB2\x80", "{", "["), 1, "",
       "{\"error\": \"<any>no_such_\\ufffd\\ufffd\\ufffd<any>\"}\n"},
      Fails(CallArgs(kLibm, "cos", "[]", "["),
            "return_type: invalid JSON: expected a JSON value, found end of "
            "text at line 1, column 2 (char 1)"),
  });
}

TEST(EndToEndTest, CommandLineOutcomes) {
  const std::string usage =
      "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
      "--params PARAMS --return_type RETURN_TYPE\n";
  const std::string cos = List({Param("double", "0")});
  RunCases({
      {{"--lib_path", kFixture, "-h"}, 0, usage + "<any>", ""},
      {{"--help"}, 0, usage + "<any>", ""},
      {{"--bogus"}, 2, "", usage + "libcall: error: <any>"},
      {{"--lib_path", kFixture, "--func_name", "record_call", "--return_type",
        ""},
       2,
       "",
       usage +
           "libcall: error: the following arguments are required: --params\n"},
      // A value that begins with a dash is taken only when joined by "=";
      // the loader then refuses it.
      {CallArgs("-x", "f", "[]", ""), 2, "",
       usage + "libcall: error: argument --lib_path: expected one argument\n"},
      {CallArgs("-", "f", "[]", ""), 2, "",
       usage + "libcall: error: argument --lib_path: expected one argument\n"},
      {{"--lib_path=-x", "--func_name", "f", "--params", "[]", "--return_type",
        ""},
       1,
       "",
       "{\"error\": \"cannot open library '-x': <any>"},
      // The last of repeated options wins.
      Ok({"--lib_path", "libnothing.so", "--lib_path", kLibm, "--func_name",
          "cos", "--params", Param("double", "0"), "--return_type",
          Return("double"), "--params", cos},
         "1.0"),
  });
}

TEST(EndToEndTest, CrashInTheFunctionEndsBySignal) {
  RunCases({{CallArgs(kFixture, "crash", "[]", ""), 128 + SIGSEGV, "", ""}});
}

TEST(EndToEndTest, OutputThatCannotBeDeliveredIsAnError) {
  const std::vector<std::string> call =
      CallArgs(kFixture, "id_int", List({Param("int", "1")}), Return("int"));
  Case full = Fails(call, "cannot write the response to standard output");
  full.stdout_to = Stdout::kFull;
  // Nobody reads the pipe: the write meets EPIPE, not a fatal SIGPIPE.
  Case closed = full;
  closed.stdout_to = Stdout::kClosedPipe;
  // A response of some 100 KB through a non-blocking pipe that the host
  // reads late: the program waits for room and delivers all of it.
  Case non_blocking = {
      CallArgs(kFixture, "fuzz_sink",
               List({Counted("double", "20000", "[]", "\"d\"")}), ""),
      0,
      Response("null, \"out_params\": [{\"name\": \"d\", \"data_type\": "
               "\"double\", \"value\": " +
               ListOf(20000, [](int) { return std::string("0.0"); }) + "}]"),
      ""};
  non_blocking.stdout_to = Stdout::kNonBlockingPipe;
  RunCases({full, closed, non_blocking});
}

TEST(EndToEndTest, OutParameters) {
  const std::string every_type = List({
      Out("bool", "false", "\"b\""),
      Out("char", "0", "\"c\""),
      Out("unsigned char", "0", "\"uc\""),
      Out("short", "0", "\"s\""),
      Out("unsigned short", "0", "\"us\""),
      Out("int", "0", "\"i\""),
      Out("unsigned int", "0", "\"ui\""),
      Out("long", "0", "\"l\""),
      Out("unsigned long", "0", "\"ul\""),
      Out("long long", "0", "\"ll\""),
      Out("unsigned long long", "0", "\"ull\""),
      Out("float", "0", "\"f\""),
      Out("double", "0", "\"d\""),
  });
  RunCases({
      Ok(CallArgs(kFixture, "write_every_type", every_type, ""),
         "null, \"out_params\": ["
         "{\"name\": \"b\", \"data_type\": \"bool\", \"value\": true}, "
         "{\"name\": \"c\", \"data_type\": \"char\", \"value\": 120}, "
         "{\"name\": \"uc\", \"data_type\": \"unsigned char\", \"value\": "
         "200}, "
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
         "{\"name\": \"ull\", \"data_type\": \"unsigned long long\", "
         "\"value\": 18446744073709551615}, "
         "{\"name\": \"f\", \"data_type\": \"float\", \"value\": "
         "0.10000000149011612}, "
         "{\"name\": \"d\", \"data_type\": \"double\", \"value\": "
         "-2.5e-300}]"),
      Ok(CallArgs(kFixture, "swap_ints",
                  List({Out("int", "1", "\"a\""), Out("int", "2", "\"a\"")}),
                  ""),
         "null, \"out_params\": ["
         "{\"name\": \"a\", \"data_type\": \"int\", \"value\": 2}, "
         "{\"name\": \"a\", \"data_type\": \"int\", \"value\": 1}]"),
      // A box the function leaves alone reports its converted value.
      Ok(CallArgs(kFixture, "write_nothing",
                  List({Out("unsigned int", "-1", "\"u\"")}), ""),
         "null, \"out_params\": [{\"name\": \"u\", \"data_type\": "
         "\"unsigned int\", \"value\": 4294967295}]"),
      // Only the marked pointer parameters are reported; names of any kind.
      Ok(CallArgs(
             kFixture, "add_and_store",
             List({R"({"data_type": "int", "is_pointer": false, )"
                   R"("value": 6, "is_in": false, "name": "x"})",
                   Param("int", "7"),
                   Out("int", "0", R"({"caf\u00e9": [1, "\ud83d\ude00"]})")}),
             Return("int")),
         "42, \"out_params\": [{\"name\": {\"caf\\u00e9\": [1, "
         "\"\\ud83d\\ude00\"]}, \"data_type\": \"int\", \"value\": 13}]"),
      Ok(CallArgs(
             kFixture, "add_and_store",
             List({Param("int", "6"), Param("int", "7"), Pointer("int", "0")}),
             Return("int")),
         "42"),
      Ok(CallArgs(kLibm, "frexp",
                  List({Param("double", "8"), Out("int", "0", "\"exponent\"")}),
                  Return("double")),
         "0.5, \"out_params\": [{\"name\": \"exponent\", \"data_type\": "
         "\"int\", \"value\": 4}]"),
  });
}

// What the called code prints, however it prints it, and when it ends the
// process itself: standard output holds the response line or nothing,
// everything the library wrote is on standard error, and only the runner
// decides the status. Every row's standard error begins with "loading",
// which the library prints as it is opened.
TEST(EndToEndTest, CalledCodeCannotCorruptOrForgeTheOutcome) {
  auto ended = [](int status) {
#if defined(__GLIBC__)
    // Only glibc tells the program the status that exit was given.
    std::string with_status = " with status " + std::to_string(status);
#else
    std::string with_status;
#endif
    return ErrorDocument("the called code ended the process" + with_status +
                         " before the response was written");
  };
  auto run = [](const std::string& func, const std::string& params,
                bool pointer_result, int status, const std::string& out,
                const std::string& err) {
    return Case{
        CallArgs(kMisbehaving, func, params, Return("int", pointer_result)),
        status, out, "loading\n" + err};
  };
  auto exit_with = [&](int status) {
    return run("exit_with", List({Param("int", std::to_string(status))}), false,
               1, "",
               "leaving with " + std::to_string(status) + "\n" + ended(status));
  };
  const std::string replaced = ErrorDocument(
      "cannot write the response to standard output: the called code closed "
      "or replaced its descriptor");
  Case exit_on_load = run("print_partial", "[]", false, 1, "", ended(4));
  exit_on_load.env = {"LIBCALL_EXIT_ON_LOAD=1"};
  // With standard error closed, what the library prints is dropped.
  Case no_stderr = run("print_partial", "[]", false, 0, Response("7"), "");
  no_stderr.close_stderr = true;
  no_stderr.err = "";
  RunCases({
      run("print_partial", "[]", false, 0, Response("7"), "partial"),
      run("write_raw", "[]", false, 0, Response("7"), "raw"),
      // The forged line comes at exit, after the response, on stderr.
      run("forge_at_exit", "[]", false, 0, Response("7"), Response("42")),
      exit_with(0),
      exit_with(1),
      exit_with(2),
      exit_with(3),
      run("print_then_crash", "[]", false, 128 + SIGSEGV, "", "about to crash"),
      // After an error document nothing else reaches standard error.
      run("forge_error_at_exit", "[]", true, 1, "",
          ErrorDocument("the function returned a null pointer")),
      // A failure after loading: the library's text, then the document.
      run("print_partial", "{", false, 1, "",
          ErrorDocument("params: invalid JSON: expected a string as member "
                        "name at line 1, column 2 (char 1)")),
      // The runner's own output is not on a low descriptor: a forgery
      // written to descriptor 3 goes nowhere, and `_exit` leaves status 0
      // without a response line, which a host tells from a response.
      run("forge_on_3_and_leave", "[]", false, 0, "", ""),
      // `_exit(2)` gives status 2 without the usage line of a refused
      // command line.
      run("leave_with", List({Param("int", "2")}), false, 2, "", ""),
      // After a failure the runner's descriptor is closed: an exit handler
      // that writes on every descriptor finds no way to standard output.
      run("forge_everywhere_at_exit", "[]", true, 0, "",
          ErrorDocument("the function returned a null pointer")),
      // Descriptor housekeeping by the called code is noticed, never
      // mistaken for a delivered response.
      run("replace_highest_descriptor", "[]", false, 1, "", replaced),
      run("close_from_3", "[]", false, 1, "", replaced),
      exit_on_load,
      no_stderr,
  });
}

// A pointer parameter with a count (the arrays-and-texts extension),
// reported after the call.
TEST(EndToEndTest, ArraysAndTexts) {
  auto text_result = [](const std::string& which) {
    return CallArgs(kFixture, "text_result", List({Param("int", which)}),
                    TextReturn());
  };
  RunCases({
      Ok(CallArgs(kFixture, "scale",
                  List({Counted("double", "4", "[1.5, -2, 0.25]", "\"values\""),
                        Param("int", "3"), Param("double", "2")}),
                  ""),
         "null, \"out_params\": [{\"name\": \"values\", \"data_type\": "
         "\"double\", \"value\": [3.0, -4.0, 0.5, 0.0]}]"),
      // Bytes that are not UTF-8 go in and come back as lone surrogates.
      Ok(CallArgs(
             kFixture, "reverse_text",
             List({Counted("char", "8", R"("\udcffab\udc80")", "\"text\"")}),
             ""),
         "null, \"out_params\": [{\"name\": \"text\", \"data_type\": "
         "\"char\", \"value\": \"\\udc80ba\\udcff\"}]"),
      Ok(text_result("0"), "\"hello\""),
      Ok(text_result("1"), "null"),
      Ok(text_result("2"), "\"\\udce9t\\udce9\""),
      // Without the new members, the contract's own meaning: a char
      // pointer result is its first byte, a char box one byte.
      Ok(CallArgs(kFixture, "text_result", List({Param("int", "0")}),
                  Return("char", true)),
         "104"),
      Ok(CallArgs(kFixture, "char_box", List({Out("char", "65", "\"c\"")}),
                  Return("int")),
         "65, \"out_params\": [{\"name\": \"c\", \"data_type\": \"char\", "
         "\"value\": 90}]"),
      Fails(CallArgs(kFixture, "text_result", List({Param("int", "0")}),
                     R"({"data_type": "int", "is_pointer": true, )"
                     R"("is_text": 1})"),
            "is_text is only for a char result with is_pointer true"),
  });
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
  return ListOf(static_cast<int>(count),
                [&](int i) { return std::to_string(bytes[i]); });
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
  const std::string packed_list = ByteList(packed, packed_size);
  const std::string getenv_params =
      List({Param("char", "\"LIBCALL_TEST_GREETING\"")});
  Case greeting =
      Ok(CallArgs(kLibc, "getenv", getenv_params, TextReturn()), "\"hello\"");
  greeting.env = {"LIBCALL_TEST_GREETING=hello"};
  std::string cwd = std::filesystem::current_path().string();
  RunCases({
      Ok(CallArgs(kLibz, "compress",
                  List({Counted("unsigned char", "64", "[]", "\"dest\""),
                        Out("unsigned long", "64", "\"dest_len\""),
                        Param("char", "\"" + text + "\""),
                        Param("unsigned long", std::to_string(text.size()))}),
                  Return("int")),
         "0, \"out_params\": [{\"name\": \"dest\", \"data_type\": \"unsigned "
         "char\", \"value\": " +
             ByteList(packed, sizeof packed) +
             "}, {\"name\": \"dest_len\", \"data_type\": \"unsigned long\", "
             "\"value\": " +
             std::to_string(packed_size) + "}]"),
      Ok(CallArgs(kLibz, "uncompress",
                  List({Counted("char", "32", "\"\"", "\"dest\""),
                        Out("unsigned long", "32", "\"dest_len\""),
                        R"({"data_type": "unsigned char", "is_pointer": true, )"
                        R"("count": )" +
                            std::to_string(packed_size) +
                            ", \"value\": " + packed_list + "}",
                        Param("unsigned long", std::to_string(packed_size))}),
                  Return("int")),
         "0, \"out_params\": [{\"name\": \"dest\", \"data_type\": \"char\", "
         "\"value\": \"" +
             text +
             "\"}, {\"name\": \"dest_len\", \"data_type\": \"unsigned long\", "
             "\"value\": 17}]"),
      Ok(CallArgs(kLibz, "zlibVersion", "[]", TextReturn()),
         "\"" + std::string(zlib_version()) + "\""),
      greeting,
      Ok(CallArgs(kLibc, "getenv", getenv_params, TextReturn()), "null"),
      Ok(CallArgs(kLibc, "getcwd",
                  List({Counted("char", "4096", "\"\"", "\"buf\""),
                        Param("unsigned long", "4096")}),
                  TextReturn()),
         "\"" + cwd + "\", \"out_params\": [{\"name\": \"buf\", " +
             "\"data_type\": \"char\", \"value\": \"" + cwd + "\"}]"),
  });
}

// The runner's own matching, which every row above relies on.
TEST(EndToEndTest, MatchesHolesOnly) {
  EXPECT_TRUE(Matches("abc", "abc"));
  EXPECT_FALSE(Matches("abc", "abcd"));
  EXPECT_TRUE(Matches("a<any>c", "abbbc"));
  EXPECT_TRUE(Matches("a<any>c", "ac"));
  EXPECT_FALSE(Matches("a<any>c", "abd"));
  EXPECT_TRUE(Matches("<any>x<any>y", "1x2x3y"));
  EXPECT_FALSE(Matches("<any>x<any>y", "1y2x"));
  EXPECT_FALSE(Matches("ab<any>ba", "aba"));
}

}  // namespace

namespace {

// A session request line.
std::string Request(const std::string& lib_path, const std::string& func_name,
                    const std::string& params, const std::string& return_type) {
  return R"({"lib_path": ")" + lib_path + R"(", "func_name": ")" + func_name +
         R"(", "params": )" + params + R"(, "return_type": )" + return_type +
         "}\n";
}

Case Session(const std::string& input, int status, const std::string& out,
             const std::string& err = "") {
  Case c{{"--session"}, status, out, err};
  c.input = input;
  return c;
}

// The number that `key` holds in a one-line document.
std::string NumberAfter(const std::string& document, const std::string& key) {
  size_t at = document.find("\"" + key + "\": ");
  if (at == std::string::npos) return "(no " + key + ")";
  at += key.size() + 4;
  return document.substr(at, document.find_first_not_of("0123456789", at) - at);
}

const std::string kCountCall =
    Request(kFixture, "count_call", "[]", Return("int"));

TEST(EndToEndTest, SessionKeepsWhatTheCalledCodeKeeps) {
  const std::string setenv_request =
      Request(kLibc, "setenv",
              List({Param("char", "\"LIBCALL_SESSION_TEST\""),
                    Param("char", "\"kept\""), Param("int", "1")}),
              Return("int"));
  const std::string getenv_request =
      Request(kLibc, "getenv",
              List({Param("char", "\"LIBCALL_SESSION_TEST\"")}), TextReturn());
  RunCases({
      Session(kCountCall + kCountCall + "\n" + kCountCall, 0,
              Response("1") + Response("2") +
                  ErrorDocument("request: invalid JSON: expected a JSON "
                                "value, found end of text at line 1, column 1 "
                                "(char 0)") +
                  Response("3")),
      Session(getenv_request + setenv_request + getenv_request, 0,
              Response("null") + Response("0") + Response("\"kept\"")),
      // No input: no answer, status 0. So also for a one-shot option.
      Session("", 0, ""),
      {{"--session", "--lib_path", kLibc},
       2,
       "",
       "usage: libcall <any>\nlibcall: error: argument --lib_path: not "
       "allowed with argument --session\n"},
  });
}

// Called code that reads standard input finds it empty: the requests come
// through a descriptor of the runner's own.
TEST(EndToEndTest, SessionSetsStandardInputAside) {
  RunCases({
      Session(Request(kFixture, "read_all_stdin", "[]", Return("long")) +
                  kCountCall,
              0, Response("0") + Response("1")),
  });
}

// An exit during a request answers that request with the error document,
// then ends the process with status 1; a crash leaves every earlier request
// answered, and the one that crashed without an answer.
TEST(EndToEndTest, SessionEndsByTheCalledCode) {
  const std::string exit_request = Request(
      kMisbehaving, "exit_with", List({Param("int", "3")}), Return("int"));
  const std::string crash_request =
      Request(kMisbehaving, "print_then_crash", "[]", "\"\"");
#if defined(__GLIBC__)
  const std::string with_status = " with status 3";
#else
  const std::string with_status;
#endif
  Case closed = Session(kCountCall + kCountCall, 1, "",
                        ErrorDocument("cannot write the answer to standard "
                                      "output"));
  closed.stdout_to = Stdout::kClosedPipe;
  // Descriptor housekeeping by the called code in a session: a closed
  // channel fails the next answer, a replaced one is found before the
  // session waits for more requests.
  const std::string misdirected = "cannot write the answer to standard output";
  RunCases({
      Session(kCountCall +
                  Request(kMisbehaving, "replace_highest_descriptor", "[]",
                          Return("int")) +
                  kCountCall,
              1, Response("1"),
              "loading\n" +
                  ErrorDocument(misdirected +
                                ": the called code closed or replaced its "
                                "descriptor")),
      Session(kCountCall +
                  Request(kMisbehaving, "close_from_3", "[]", Return("int")) +
                  kCountCall,
              1, Response("1"), "loading\n" + ErrorDocument(misdirected)),
      Session(
          kCountCall + exit_request + kCountCall, 1,
          Response("1") +
              ErrorDocument("the called code ended the process" + with_status +
                            " before the response was written"),
          "loading\nleaving with 3\n"),
      Session(kCountCall + crash_request + kCountCall, 128 + SIGSEGV,
              Response("1"), "loading\nabout to crash"),
      closed,
  });
}

// The memory a session holds depends on its largest request, not on how
// many it serves. The fixture reads the peak from inside the process, where
// the test's own memory (which a child shares until it starts the program)
// does not count.
TEST(EndToEndTest, SessionMemoryDoesNotGrowWithItsLength) {
  const std::string request =
      Request(kFixture, "scale",
              List({Counted("double", "64", "[1, 2, 3]", "\"values\""),
                    Param("int", "3"), Param("double", "2"),
                    Param("char", "\"" + std::string(200, 't') + "\"")}),
              "\"\"");
  const std::string peak_request =
      Request(kFixture, "peak_resident_kib", "[]", Return("long"));
  auto peak_after = [&](int requests) {
    Case c = Session("", 0, "<any>");
    // Under AddressSanitizer freed memory is held back for a while to catch
    // late uses; for this measure it is given back at once. (Other builds
    // ignore the variable.)
    c.env = {"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"};
    c.input.reserve(request.size() * requests + peak_request.size());
    for (int i = 0; i < requests; ++i) c.input += request;
    c.input += peak_request;
    Outcome o;
    EXPECT_TRUE(RunLibcall(c, &o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), requests + 1);
    return std::stol(NumberAfter(o.out.substr(o.out.rfind('{')), "result"));
  };
  long short_session = peak_after(5000);
  long long_session = peak_after(100000);
  if (short_session < 0) GTEST_SKIP() << "no peak memory figure here";
  EXPECT_LT(long_session, short_session + 1024)
      << "KiB after 5000 requests: " << short_session
      << ", after 100000: " << long_session;
}

// A session held open: each request is written once the answer to the one
// before it has been read, as a host that holds handles works.
class LiveSession {
 public:
  LiveSession() {
    int to_program[2], from_program[2];
    if (pipe(to_program) != 0 || pipe(from_program) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_program[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_program[1], 1);
    for (int fd :
         {to_program[0], to_program[1], from_program[0], from_program[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> argv_strings = ProgramCommand();
    argv_strings.push_back("--session");
    std::vector<std::string> env_strings = Environment({});
    std::vector<char*> argv = Pointers(argv_strings);
    std::vector<char*> envp = Pointers(env_strings);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(),
                     envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_program[0]);
    close(from_program[1]);
    requests_ = to_program[1];
    answers_ = fdopen(from_program[0], "r");
  }

  ~LiveSession() {
    close(requests_);
    if (answers_ != nullptr) fclose(answers_);
    long max_rss;
    if (pid_ > 0) {
      EXPECT_EQ(WaitForExit(pid_, &max_rss), 0);
    }
  }

  // The answer line to `request` (which ends in a line feed).
  std::string Ask(const std::string& request) {
    Send(request);
    return Read();
  }

  void Send(const std::string& line) {
    if (write(requests_, line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "not sent: " << line;
    }
  }

  // The next line from the session, with its line feed.
  std::string Read() {
    char* line = nullptr;
    size_t size = 0;
    ssize_t length = getline(&line, &size, answers_);
    std::string answer = length > 0 ? std::string(line, length) : "(none)";
    free(line);
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int requests_ = -1;
  FILE* answers_ = nullptr;
};

// An address travels as an unsigned long: returned as a result or left in
// an out-parameter box, and passed back by value.
TEST(EndToEndTest, SessionHoldsHandlesAsUnsignedLongs) {
  const std::string address = Return("unsigned long");
  auto handle = [](const std::string& value) {
    return List({Param("unsigned long", value)});
  };
  LiveSession session;
  std::string a =
      NumberAfter(session.Ask(Request(kFixture, "handle_open",
                                      List({Param("long", "41")}), address)),
                  "result");
  std::string opened = session.Ask(
      Request(kFixture, "handle_open_into",
              List({Param("long", "-7"), Out("unsigned long", "0", "\"h\"")}),
              Return("int")));
  const std::string opened_start =
      "{\"result\": 0, \"out_params\": [{\"name\": \"h\", ";
  EXPECT_EQ(opened.substr(0, opened_start.size()), opened_start);
  std::string b = NumberAfter(opened, "value");
  EXPECT_NE(a, "0");
  EXPECT_NE(b, "0");
  EXPECT_EQ(
      session.Ask(Request(kFixture, "handle_read", handle(a), Return("long"))),
      Response("41"));
  EXPECT_EQ(
      session.Ask(Request(kFixture, "handle_read", handle(b), Return("long"))),
      Response("-7"));
  for (const std::string& h : {a, b}) {
    EXPECT_EQ(session.Ask(Request(kFixture, "handle_close", handle(h), "\"\"")),
              Response("null"));
  }
  // Memory of the session's own, through the C library: allocated, written,
  // read as a text and through a counted box, and freed.
  std::string memory = NumberAfter(
      session.Ask(Request(kLibc, "malloc", List({Param("unsigned long", "16")}),
                          address)),
      "result");
  EXPECT_EQ(session.Ask(Request(
                kLibc, "memcpy",
                List({Param("unsigned long", memory),
                      Param("char", "\"hello\""), Param("unsigned long", "6")}),
                address)),
            Response(memory));
  EXPECT_EQ(session.Ask(Request(kLibc, "strlen", handle(memory),
                                Return("unsigned long"))),
            Response("5"));
  EXPECT_EQ(session.Ask(Request(kLibc, "memcpy",
                                List({Counted("char", "8", "\"\"", "\"copy\""),
                                      Param("unsigned long", memory),
                                      Param("unsigned long", "6")}),
                                "\"\"")),
            Response("null, \"out_params\": [{\"name\": \"copy\", "
                     "\"data_type\": \"char\", \"value\": \"hello\"}]"));
  EXPECT_EQ(session.Ask(Request(kLibc, "free", handle(memory), "\"\"")),
            Response("null"));
}

}  // namespace

namespace {

// A parameter object of any data_type (JSON text) with more members.
std::string ParamOf(const std::string& data_type, bool pointer,
                    const std::string& value,
                    const std::string& more_members = "") {
  return R"({"data_type": )" + data_type + R"(, "is_pointer": )" +
         (pointer ? "true" : "false") + R"(, "value": )" + value +
         more_members + "}";
}

std::string Variadic(const std::string& type, const std::string& value) {
  return ParamOf("\"" + type + "\"", false, value, R"(, "is_variadic": true)");
}

const std::string kEvery = EveryScalarKind();

const std::string kOuter = Struct({
    FieldOf("tag", R"("char")"),
    FieldOf("in",
            Struct({FieldOf("a", R"("short")"), FieldOf("b", R"("double")")})),
    FieldOf("tail", R"("int")", 3),
    FieldOf("name", R"("char")", 5),
});

std::string StructReturn(const std::string& shape, bool pointer = false,
                         const std::string& more_members = "") {
  return R"({"data_type": )" + shape + R"(, "is_pointer": )" +
         (pointer ? "true" : "false") + more_members + "}";
}

TEST(EndToEndTest, Structures) {
  const std::string every_in =
      R"({"b": true, "c": 65, "uc": 255, "s": -1, "us": 7, "i": 2147483647, )"
      R"("ui": 1, "l": -2, "ul": 3, "ll": 4, "ull": 18446744073709551615, )"
      R"("f": 0.5, "d": 1e300})";
  const std::string every_moved =
      R"({"b": false, "c": 66, "uc": 0, "s": 0, "us": 8, )"
      R"("i": -2147483648, "ui": 2, "l": -1, "ul": 4, "ll": 5, "ull": 0, )"
      R"("f": 1.5, "d": 1e+300})";
  // Missing fields are zero, and come back moved on like the others.
  const std::string from_zero =
      R"({"b": true, "c": 1, "uc": 1, "s": 1, "us": 1, "i": 6, "ui": 1, )"
      R"("l": 1, "ul": 1, "ll": 1, "ull": 1, "f": 1.0, "d": 1.0})";
  const std::string vec3 =
      Struct({FieldOf("x", R"("float")"), FieldOf("y", R"("float")"),
              FieldOf("z", R"("float")")});
  const std::string pair_d =
      Struct({FieldOf("a", R"("double")"), FieldOf("b", R"("double")")});
  const std::string mixed =
      Struct({FieldOf("i", R"("int")"), FieldOf("d", R"("double")")});
  const std::string big =
      Struct({FieldOf("a", R"("long")"), FieldOf("b", R"("long")"),
              FieldOf("c", R"("long")")});
  RunCases({
      // By value both ways, every scalar kind with padding between.
      Ok(CallArgs(kFixture, "every_next",
                  List({ParamOf(kEvery, false, every_in)}),
                  StructReturn(kEvery)),
         every_moved),
      Ok(CallArgs(kFixture, "every_next",
                  List({ParamOf(kEvery, false, R"({"i": 5})")}),
                  StructReturn(kEvery)),
         from_zero),
      // Boxes of structures, one or counted, as out-parameters.
      Ok(CallArgs(kFixture, "every_next_in_place",
                  List({ParamOf(kEvery, true, "[" + every_in + "]",
                                R"(, "count": 2, "is_in": false, )"
                                R"("name": "e")"),
                        Param("int", "2")}),
                  ""),
         R"(null, "out_params": [{"name": "e", "data_type": )" + kEvery +
             R"(, "value": [)" + every_moved + ", " + from_zero.substr(0, 0) +
             R"({"b": true, "c": 1, "uc": 1, "s": 1, "us": 1, "i": 1, )"
             R"("ui": 1, "l": 1, "ul": 1, "ll": 1, "ull": 1, "f": 1.0, )"
             R"("d": 1.0}]}])"),
      // A pointer result: one structure, or a counted array of them.
      Ok(CallArgs(kFixture, "every_static", "[]", StructReturn(kEvery, true)),
         R"({"b": true, "c": 120, "uc": 200, "s": -300, "us": 65000, )"
         R"("i": -70000, "ui": 4000000000, "l": -5000000000, )"
         R"("ul": 18000000000000000000, "ll": -1, "ull": 1, "f": 0.5, )"
         R"("d": -2.5})"),
      Ok(CallArgs(kFixture, "every_static", "[]",
                  StructReturn(kEvery, true, R"(, "count": 1)")),
         R"([{"b": true, "c": 120, "uc": 200, "s": -300, "us": 65000, )"
         R"("i": -70000, "ui": 4000000000, "l": -5000000000, )"
         R"("ul": 18000000000000000000, "ll": -1, "ull": 1, "f": 0.5, )"
         R"("d": -2.5}])"),
      // Nested structures, fixed arrays, and a char array as a text.
      Ok(CallArgs(kFixture, "outer_sum",
                  List({ParamOf(kOuter, false,
                                R"({"tag": 1, "in": {"a": 2, "b": 0.5}, )"
                                R"("tail": [10, 20], "name": "ab"})")}),
                  Return("double")),
         "35.5"),
      Ok(CallArgs(kFixture, "outer_fill",
                  List({ParamOf(kOuter, true, "{}",
                                R"(, "is_in": false, "name": "o")")}),
                  ""),
         R"(null, "out_params": [{"name": "o", "data_type": )" + kOuter +
             R"(, "value": {"tag": 84, "in": {"a": -7, "b": 0.25}, )"
             R"("tail": [10, 20, 30], "name": "abcde"}}])"),
      // Small structures by value, which each platform passes its own way.
      Ok(CallArgs(kFixture, "vec3_scale",
                  List({ParamOf(vec3, false, R"({"x": 1, "y": 2, "z": -3})"),
                        Param("float", "2")}),
                  StructReturn(vec3)),
         R"({"x": 2.0, "y": 4.0, "z": -6.0})"),
      Ok(CallArgs(kFixture, "pair_d_swap",
                  List({ParamOf(pair_d, false, R"({"a": 1.5, "b": -2})")}),
                  StructReturn(pair_d)),
         R"({"a": -2.0, "b": 1.5})"),
      Ok(CallArgs(kFixture, "mixed_next",
                  List({ParamOf(mixed, false, R"({"i": 41, "d": 1.25})")}),
                  StructReturn(mixed)),
         R"({"i": 42, "d": 2.5})"),
      Ok(CallArgs(kFixture, "big_rotate",
                  List({ParamOf(big, false, R"({"a": 1, "b": 2, "c": 3})"),
                        Param("long", "10")}),
                  StructReturn(big)),
         R"({"a": 12, "b": 13, "c": 11})"),
  });
}

TEST(EndToEndTest, VariadicCalls) {
  auto ints = [](int count) {
    std::string params = "[" + Param("int", std::to_string(count));
    for (int i = 1; i <= count; ++i) {
      params += ", " + Variadic("int", std::to_string(i));
    }
    return params + "]";
  };
  long long fold_12 = 0;
  for (int i = 1; i <= 12; ++i) fold_12 = fold_12 * 3 + i;
  double fold_doubles = 0;
  for (int i = 1; i <= 12; ++i) fold_doubles = fold_doubles * 3 + (i + 0.5);
  std::string doubles = "[" + Param("int", "12");
  for (int i = 1; i <= 12; ++i) {
    doubles += ", " + Variadic("double", std::to_string(i) + ".5");
  }
  doubles += "]";
  // Floats travel as doubles and the small integer kinds as ints.
  long long fold_small = (((1 * 3 + 65) * 3 + 200) * 3 - 3) * 3 + 65535;
  // Halves are exact, so one decimal writes the fold as the program does.
  char fold_doubles_text[64];
  std::snprintf(fold_doubles_text, sizeof fold_doubles_text, "%.1f",
                fold_doubles);
  RunCases({
      // More arguments than the registers hold.
      Ok(CallArgs(kFixture, "sum_ints", ints(12), Return("long long")),
         std::to_string(fold_12)),
      Ok(CallArgs(kFixture, "sum_doubles", doubles, Return("double")),
         fold_doubles_text),
      Ok(CallArgs(kFixture, "sum_doubles",
                  List({Param("int", "3"), Variadic("float", "0.5"),
                        Variadic("float", "1.25"), Variadic("float", "0.75")}),
                  Return("double")),
         "9.0"),
      Ok(CallArgs(
             kFixture, "sum_ints",
             List({Param("int", "5"), Variadic("bool", "true"),
                   Variadic("char", "65"), Variadic("unsigned char", "200"),
                   Variadic("short", "-3"),
                   Variadic("unsigned short", "65535")}),
             Return("long long")),
         std::to_string(fold_small)),
      // A long, a double and a text, as a printf-like function takes them.
      Ok(CallArgs(
             kFixture, "mixed_variadic",
             List({Param("char", "\"ab\""), Variadic("long", "5"),
                   Variadic("double", "0.5"), Variadic("char", "\"xyz\"")}),
             Return("double")),
         "10.5"),
  });
}

// Refusals of the extensions, before the call, naming where the fault is.
TEST(EndToEndTest, ExtensionRefusalsNameTheParameter) {
  const std::string one_int = Struct({FieldOf("a", R"("int")")});
  const auto& refused = RefusedBeforeTheCall;
  RunCases({
      refused(List({Param("int", "1"), ParamOf(one_int, false, R"({"b": 2})")}),
              Return("int"), "parameter 2: the struct has no field 'b'"),
      refused(
          List({ParamOf(R"({"struct": [{"data_type": "int"}]})", false, "{}")}),
          Return("int"), "parameter 1: a struct field needs a name"),
      refused(List({ParamOf(R"({"struct": []})", true, "{}")}), Return("int"),
              "parameter 1: a struct needs an array of at least one field"),
      refused(
          List({Param("int", "1"), Variadic("int", "2"), Param("int", "3")}),
          Return("int"),
          "parameter 3: a fixed parameter cannot follow variadic ones"),
      refused(List({Variadic("int", "2")}), Return("int"),
              "parameter 1: a variadic argument needs a fixed parameter "
              "before it"),
      refused(List({Param("int", "1"), Variadic("void", "2")}), Return("int"),
              "parameter 2: a variadic argument cannot be void"),
      refused("[]", R"({"data_type": "int", "is_pointer": false, "count": 2})",
              "return_type: count is only for a pointer result of a type "
              "other than void, without is_text"),
      refused(List({Counted("int", "2", "[]")}),
              R"({"data_type": "int", "is_pointer": true, "count": 1048576})",
              "parameter 1: the counted boxes of one call hold at most "
              "1048576 elements together"),
      refused("[]",
              StructReturn(
                  R"({"struct": [{"name": "x", "data_type": "void"}]})", false),
              "return_type: struct field 'x' cannot be void"),
  });
}

TEST(EndToEndTest, CountedResultsAndErrno) {
  RunCases({
      // A text result within the budget, and one past it, which is not
      // read.
      Ok(CallArgs(kFixture, "long_text", List({Param("long", "5")}),
                  TextReturn()),
         "\"xxxxx\""),
      Fails(CallArgs(kFixture, "long_text", List({Param("long", "8388609")}),
                     TextReturn()),
            "the text result is longer than 8388608 bytes"),
      Ok(CallArgs(kFixture, "squares", List({Param("int", "5")}),
                  R"({"data_type": "int", "is_pointer": true, "count": 5})"),
         "[0, 1, 4, 9, 16]"),
      // A null address is an answer, as with a text.
      Ok(CallArgs(kFixture, "squares", List({Param("int", "0")}),
                  R"({"data_type": "int", "is_pointer": true, "count": 5})"),
         "null"),
      // A char result with a count is the text up to its NUL.
      Ok(CallArgs(kFixture, "text_block", "[]",
                  R"({"data_type": "char", "is_pointer": true, "count": 7})"),
         "\"abc\""),
      Ok(CallArgs(kLibc, "strchr",
                  List({Param("char", "\"hello\""), Param("int", "108")}),
                  R"({"data_type": "char", "is_pointer": true, "count": 3})"),
         "\"llo\""),
      // errno after the call, set to 0 before it; beside out_params.
      Ok(CallArgs(
             kLibc, "open",
             List({Param("char", "\"/nonexistent/libcall\""),
                   Param("int", "0")}),
             R"({"data_type": "int", "is_pointer": false, "errno": true})"),
         "-1, \"errno\": " + std::to_string(ENOENT)),
      Ok(CallArgs(kLibm, "frexp",
                  List({Param("double", "8"), Out("int", "0", "\"e\"")}),
                  R"({"data_type": "double", "is_pointer": false, )"
                  R"("errno": 1})"),
         "0.5, \"errno\": 0, \"out_params\": [{\"name\": \"e\", "
         "\"data_type\": \"int\", \"value\": 4}]"),
  });
}

// Real libraries, compared with the same calls made from C in this
// process.
TEST(EndToEndTest, StructuresVariadicAndErrnoWithRealLibraries) {
  using Div = div_t (*)(int, int);
  using LDiv = ldiv_t (*)(long, long);
  auto c_div = Direct<Div>(kLibc, "div");
  auto c_ldiv = Direct<LDiv>(kLibc, "ldiv");
  ASSERT_NE(c_div, nullptr);
  ASSERT_NE(c_ldiv, nullptr);
  div_t d = c_div(-7, 2);
  ldiv_t ld = c_ldiv(1000000000000L, -7);
  const std::string div_shape =
      Struct({FieldOf("quot", R"("int")"), FieldOf("rem", R"("int")")});
  const std::string ldiv_shape =
      Struct({FieldOf("quot", R"("long")"), FieldOf("rem", R"("long")")});

  // A struct timespec from clock_getres, which is the same at every call.
  struct timespec resolution;
  ASSERT_EQ(clock_getres(CLOCK_REALTIME, &resolution), 0);
  const std::string timespec_shape =
      Struct({FieldOf("tv_sec", R"("long")"), FieldOf("tv_nsec", R"("long")")});

  // A struct tm from gmtime_r, its time zone name's address left open.
  time_t when = 1700000000;
  struct tm tm_c;
  ASSERT_NE(gmtime_r(&when, &tm_c), nullptr);
  const std::string tm_shape = Struct({
      FieldOf("tm_sec", R"("int")"),
      FieldOf("tm_min", R"("int")"),
      FieldOf("tm_hour", R"("int")"),
      FieldOf("tm_mday", R"("int")"),
      FieldOf("tm_mon", R"("int")"),
      FieldOf("tm_year", R"("int")"),
      FieldOf("tm_wday", R"("int")"),
      FieldOf("tm_yday", R"("int")"),
      FieldOf("tm_isdst", R"("int")"),
      FieldOf("tm_gmtoff", R"("long")"),
      FieldOf("tm_zone", R"("unsigned long")"),
  });
  auto n = [](long v) { return std::to_string(v); };
  std::string tm_value =
      "{\"tm_sec\": " + n(tm_c.tm_sec) + ", \"tm_min\": " + n(tm_c.tm_min) +
      ", \"tm_hour\": " + n(tm_c.tm_hour) +
      ", \"tm_mday\": " + n(tm_c.tm_mday) + ", \"tm_mon\": " + n(tm_c.tm_mon) +
      ", \"tm_year\": " + n(tm_c.tm_year) +
      ", \"tm_wday\": " + n(tm_c.tm_wday) +
      ", \"tm_yday\": " + n(tm_c.tm_yday) +
      ", \"tm_isdst\": " + n(tm_c.tm_isdst) +
      ", \"tm_gmtoff\": " + n(tm_c.tm_gmtoff) + ", \"tm_zone\": <any>}";

  // A struct utsname: char arrays read as texts, as many and as long as
  // this platform makes them.
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  const int length = sizeof names.sysname;
  const int fields = sizeof names / sizeof names.sysname;
  const char* field_names[] = {"sysname", "nodename", "release",
                               "version", "machine",  "domainname"};
  std::string utsname_shape = "{\"struct\": [";
  std::string utsname_value = "{";
  for (int i = 0; i < fields && i < 6; ++i) {
    const char* text = reinterpret_cast<const char*>(&names) + i * length;
    utsname_shape +=
        (i ? ", " : "") + FieldOf(field_names[i], R"("char")", length);
    utsname_value += std::string(i ? ", " : "") + "\"" + field_names[i] +
                     "\": \"" + std::string(text, strnlen(text, length)) + "\"";
  }
  utsname_shape += "]}";
  utsname_value += "}";

  // snprintf: an int, a double, a float (promoted) and a string.
  char printed[64];
  int printed_length = snprintf(printed, sizeof printed, "%d|%.3f|%.3f|%s", 42,
                                2.5, static_cast<double>(0.1f), "x");

  std::vector<Case> cases = {
      Ok(CallArgs(kLibc, "div", List({Param("int", "-7"), Param("int", "2")}),
                  StructReturn(div_shape)),
         "{\"quot\": " + n(d.quot) + ", \"rem\": " + n(d.rem) + "}"),
      Ok(CallArgs(kLibc, "ldiv",
                  List({Param("long", "1000000000000"), Param("long", "-7")}),
                  StructReturn(ldiv_shape)),
         "{\"quot\": " + n(ld.quot) + ", \"rem\": " + n(ld.rem) + "}"),
      Ok(CallArgs(kLibc, "clock_getres",
                  List({Param("int", n(CLOCK_REALTIME)),
                        ParamOf(timespec_shape, true, "{}",
                                R"(, "is_in": false, "name": "res")")}),
                  Return("int")),
         "0, \"out_params\": [{\"name\": \"res\", \"data_type\": " +
             timespec_shape +
             ", \"value\": {\"tv_sec\": " + n(resolution.tv_sec) +
             ", \"tv_nsec\": " + n(resolution.tv_nsec) + "}}]"),
      Ok(CallArgs(kLibc, "gmtime_r",
                  List({Pointer("long", n(when)),
                        ParamOf(tm_shape, true, "{}",
                                R"(, "is_in": false, "name": "tm")")}),
                  Return("unsigned long")),
         "<any>, \"out_params\": [{\"name\": \"tm\", \"data_type\": " +
             tm_shape + ", \"value\": " + tm_value + "}]"),
      Ok(CallArgs(kLibc, "uname",
                  List({ParamOf(utsname_shape, true, "{}",
                                R"(, "is_in": false, "name": "u")")}),
                  Return("int")),
         "0, \"out_params\": [{\"name\": \"u\", \"data_type\": " +
             utsname_shape + ", \"value\": " + utsname_value + "}]"),
      Ok(CallArgs(kLibc, "snprintf",
                  List({Counted("char", "64", "\"\"", "\"buf\""),
                        Param("unsigned long", "64"),
                        Param("char", "\"%d|%.3f|%.3f|%s\""),
                        Variadic("int", "42"), Variadic("double", "2.5"),
                        Variadic("float", "0.1"), Variadic("char", "\"x\"")}),
                  Return("int")),
         n(printed_length) +
             ", \"out_params\": [{\"name\": \"buf\", \"data_type\": "
             "\"char\", \"value\": \"" +
             printed + "\"}]"),
  };
  // SHA256 with a null output leaves the digest in a buffer of libcrypto's
  // own: a counted pointer result. Only where libcrypto is installed.
  const std::string libcrypto = SYSTEM_LIBCRYPTO;
  void* crypto = libcrypto.empty()
                     ? nullptr
                     : dlopen(libcrypto.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Sha256 =
      unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
  auto sha256 = crypto != nullptr
                    ? reinterpret_cast<Sha256>(dlsym(crypto, "SHA256"))
                    : nullptr;
  if (sha256 != nullptr) {
    unsigned char digest[32];
    sha256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    cases.push_back(
        Ok(CallArgs(libcrypto, "SHA256",
                    List({Param("char", "\"abc\""), Param("unsigned long", "3"),
                          Param("unsigned long", "0")}),
                    R"({"data_type": "unsigned char", "is_pointer": true, )"
                    R"("count": 32})"),
           ByteList(digest, sizeof digest)));
  } else {
    std::printf("no libcrypto here: SHA256 not compared\n");
  }
  RunCases(cases);
}

// Structures, variadic calls and errno in a session.
TEST(EndToEndTest, ExtensionsInASession) {
  const std::string mixed =
      Struct({FieldOf("i", R"("int")"), FieldOf("d", R"("double")")});
  RunCases({
      Session(Request(kFixture, "mixed_next",
                      List({ParamOf(mixed, false, R"({"i": 1, "d": 2})")}),
                      StructReturn(mixed)) +
                  Request(kFixture, "sum_ints",
                          List({Param("int", "2"), Variadic("int", "1"),
                                Variadic("short", "2")}),
                          Return("long long")) +
                  Request(kLibc, "open",
                          List({Param("char", "\"/nonexistent/libcall\""),
                                Param("int", "0")}),
                          R"({"data_type": "int", "is_pointer": false, )"
                          R"("errno": true})"),
              0,
              Response(R"({"i": 2, "d": 4.0})") + Response("5") +
                  Response("-1, \"errno\": " + std::to_string(ENOENT))),
  });
}

}  // namespace

namespace {

// A callback parameter named `name` of one int argument and an int result,
// as the fixture's apply, keep_for_exit and call_on_thread take.
std::string IntCallback(const std::string& name) {
  return R"({"data_type": {"function": {"params": [{"data_type": "int", )"
         R"("is_pointer": false}], "return_type": {"data_type": "int", )"
         R"("is_pointer": false}}}, "is_pointer": false, "name": ")" +
         name + "\"}";
}

std::string CallbackLine(const std::string& name, const std::string& args) {
  return "{\"callback\": \"" + name + "\", \"args\": " + args + "}\n";
}

TEST(EndToEndTest, CallbacksNeedASession) {
  RunCases({
      Fails(
          CallArgs(kFixture, "apply",
                   List({IntCallback("f"), Param("int", "5")}), Return("int")),
          "parameter 1: a callback needs a session"),
  });
}

// Faults never pass silently and never hang: a return that does not
// convert and a line that is neither a request nor a return answer the
// request with an error document; the end of input, a call after the
// request was answered, and a call from another thread end the process.
TEST(EndToEndTest, CallbackFaults) {
  const std::string apply =
      Request(kFixture, "apply", List({IntCallback("f"), Param("int", "5")}),
              Return("int"));
  RunCases({
      Session(apply + "{\"return\": 50}\n", 0,
              CallbackLine("f", "[5]") + Response("50")),
      Session(apply + "{\"return\": \"x\"}\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': cannot convert \\\"x\\\" to "
                                "int: an integer is required") +
                  Response("1")),
      Session(apply + "nonsense\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': the host sent a line that is "
                                "neither a request nor a return: request: "
                                "invalid JSON: unexpected character 'n' at "
                                "line 1, column 1 (char 0)") +
                  Response("1")),
      Session(apply + "[1]\n", 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': the host sent a line that is "
                                "neither a request nor a return")),
      Session(apply, 1, CallbackLine("f", "[5]"),
              ErrorDocument("the input ended while a callback waited for its "
                            "return")),
      Session(Request(kFixture, "keep_for_exit", List({IntCallback("late")}),
                      Return("int")),
              1, Response("0"),
              ErrorDocument("callback 'late' was called after its request "
                            "was answered")),
      Session(Request(kFixture, "call_on_thread", List({IntCallback("t")}),
                      Return("int")),
              1, "",
              ErrorDocument("callback 't' was called on another thread than "
                            "its request's")),
  });
}

// A session whose callbacks the test answers as a host does.
class CallbackHost : public LiveSession {
 public:
  // Sends `request`; answers each callback line with what `answer` makes
  // of it (which may send requests of its own first); returns the answer
  // line of the request.
  std::string Call(
      const std::string& request,
      const std::function<std::string(const std::string&)>& answer) {
    Send(request);
    for (;;) {
      std::string line = Read();
      if (line.rfind("{\"callback\": ", 0) != 0) return line;
      Send(answer(line));
    }
  }
};

// The integers in the "args" array of a callback line.
std::vector<long long> IntArgs(const std::string& line) {
  std::vector<long long> values;
  size_t at = line.find("\"args\": [");
  if (at == std::string::npos) return values;
  const char* p = line.c_str() + at + 9;
  while (*p != ']' && *p != '\0') {
    char* end;
    values.push_back(std::strtoll(p, &end, 10));
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return values;
}

std::string ReturnLine(long long value) {
  return "{\"return\": " + std::to_string(value) + "}\n";
}

const std::string kIntPointer = R"({"data_type": "int", "is_pointer": true})";
const std::string kInt = R"({"data_type": "int", "is_pointer": false})";

std::string Comparator(const std::string& argument) {
  return R"({"data_type": {"function": {"params": [)" + argument + ", " +
         argument + R"(], "return_type": )" + kInt +
         R"(}}, "is_pointer": false, "name": "cmp"})";
}

TEST(EndToEndTest, CallbacksWithTheCLibrary) {
  CallbackHost host;
  // qsort of 1000 ints with the host's comparator, against the host's sort.
  std::vector<int> numbers;
  unsigned seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245 + 12345;
    numbers.push_back(static_cast<int>(seed >> 8) % 2001 - 1000);
  }
  auto list = [](const std::vector<int>& v) {
    return ListOf(static_cast<int>(v.size()),
                  [&](int i) { return std::to_string(v[i]); });
  };
  auto compare = [](const std::string& line) {
    std::vector<long long> args = IntArgs(line);
    return ReturnLine(
        args.size() == 2 ? (args[0] > args[1]) - (args[0] < args[1]) : 0);
  };
  std::vector<int> sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(
      host.Call(
          Request(kLibc, "qsort",
                  List({Counted("int", "1000", list(numbers), "\"a\""),
                        Param("unsigned long", "1000"),
                        Param("unsigned long", "4"), Comparator(kIntPointer)}),
                  "\"\""),
          compare),
      Response("null, \"out_params\": [{\"name\": \"a\", \"data_type\": "
               "\"int\", \"value\": " +
               list(sorted) + "}]"));
  // bsearch finds, and misses.
  const std::string sorted_box =
      R"({"data_type": "int", "is_pointer": true, "count": 1000, "value": )" +
      list(sorted) + "}";
  auto search = [&](int key) {
    return Request(kLibc, "bsearch",
                   List({Pointer("int", std::to_string(key)), sorted_box,
                         Param("unsigned long", "1000"),
                         Param("unsigned long", "4"), Comparator(kIntPointer)}),
                   R"({"data_type": "int", "is_pointer": true, "count": 1})");
  };
  EXPECT_EQ(host.Call(search(sorted[500]), compare),
            Response("[" + std::to_string(sorted[500]) + "]"));
  EXPECT_EQ(host.Call(search(5000), compare), Response("null"));
  // A request served inside a callback: the comparator takes the two
  // addresses, and the host reads the ints there through memcpy.
  auto read_int = [&](long long address) {
    std::string answer =
        host.Ask(Request(kLibc, "memcpy",
                         List({Counted("int", "1", "[]", "\"v\""),
                               Param("unsigned long", std::to_string(address)),
                               Param("unsigned long", "4")}),
                         Return("unsigned long")));
    size_t at = answer.find("\"value\": [");
    return at == std::string::npos
               ? 0LL
               : std::strtoll(answer.c_str() + at + 10, nullptr, 10);
  };
  EXPECT_EQ(
      host.Call(Request(kLibc, "qsort",
                        List({Counted("int", "5", "[3, -1, 2, 9, 0]", "\"a\""),
                              Param("unsigned long", "5"),
                              Param("unsigned long", "4"),
                              Comparator(R"({"data_type": "unsigned )"
                                         R"(long", "is_pointer": false})")}),
                        "\"\""),
                [&](const std::string& line) {
                  std::vector<long long> args = IntArgs(line);
                  long long a = read_int(args.at(0));
                  long long b = read_int(args.at(1));
                  return ReturnLine((a > b) - (a < b));
                }),
      Response("null, \"out_params\": [{\"name\": \"a\", \"data_type\": "
               "\"int\", \"value\": [-1, 0, 2, 3, 9]}]"));
}

// A callback whose answer makes a request that calls back again.
TEST(EndToEndTest, CallbacksNest) {
  CallbackHost host;
  std::string inner_answer;
  std::string outer = host.Call(
      Request(kFixture, "apply",
              List({IntCallback("outer"), Param("int", "5")}), Return("int")),
      [&](const std::string& line) {
        EXPECT_EQ(line, CallbackLine("outer", "[5]"));
        inner_answer =
            host.Call(Request(kFixture, "apply",
                              List({IntCallback("inner"), Param("int", "6")}),
                              Return("int")),
                      [&](const std::string& inner_line) {
                        EXPECT_EQ(inner_line, CallbackLine("inner", "[6]"));
                        return ReturnLine(60);
                      });
        return ReturnLine(61);
      });
  EXPECT_EQ(inner_answer, Response("60"));
  EXPECT_EQ(outer, Response("61"));
}

// nftw reports each path of a small tree as a text, and stops when the
// callback returns non-zero.
TEST(EndToEndTest, CallbacksWalkATree) {
  TempDir dir;
  std::string root = dir.File("tree");
  std::filesystem::create_directories(root + "/sub");
  std::ofstream(root + "/a") << "a";
  std::ofstream(root + "/sub/b") << "b";
  const std::string visit =
      R"({"data_type": {"function": {"params": [{"data_type": "char", )"
      R"("is_pointer": true, "is_text": true}, {"data_type": "unsigned )"
      R"(long", "is_pointer": false}, {"data_type": "int", "is_pointer": )"
      R"(false}, {"data_type": "unsigned long", "is_pointer": false}], )"
      R"("return_type": {"data_type": "int", "is_pointer": false}}}, )"
      R"("is_pointer": false, "name": "visit"})";
  const std::string walk =
      Request(kLibc, "nftw",
              List({Param("char", "\"" + root + "\""), visit, Param("int", "4"),
                    Param("int", "1")}),
              Return("int"));
  CallbackHost host;
  std::vector<std::string> paths;
  auto path_of = [](const std::string& line) {
    size_t start = line.find("\"args\": [\"") + 10;
    return line.substr(start, line.find('"', start) - start);
  };
  EXPECT_EQ(host.Call(walk,
                      [&](const std::string& line) {
                        paths.push_back(path_of(line));
                        return ReturnLine(0);
                      }),
            Response("0"));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{root, root + "/a", root + "/sub",
                                             root + "/sub/b"}));
  int calls = 0;
  EXPECT_EQ(host.Call(walk,
                      [&](const std::string&) {
                        ++calls;
                        return ReturnLine(7);
                      }),
            Response("7"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
