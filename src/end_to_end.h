#ifndef LIBCALL_END_TO_END_H_
#define LIBCALL_END_TO_END_H_

// The runner of the end-to-end tests: it starts the built program (through
// the build's emulator when there is one) as a host would, with arguments,
// environment, standard input and a kind of standard output, and checks the
// exact status, standard output and standard error. Every test is a table
// of Case rows given to RunCases; LiveSession holds a session open for the
// tests that answer as a host does.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.h"

extern char** environ;

namespace end_to_end {

using namespace test_json;

using namespace test_json;

inline const std::string kFixture = FIXTURE_LIBRARY;
inline const std::string kMisbehaving = MISBEHAVING_LIBRARY;
// Two libraries whose `which` answers 1 and 2.
inline const std::string kWhichA = WHICH_A_LIBRARY;
inline const std::string kWhichB = WHICH_B_LIBRARY;
inline const std::string kLibm = SYSTEM_LIBM;
inline const std::string kLibc = SYSTEM_LIBC;
inline const std::string kLibz = SYSTEM_LIBZ;
inline const std::string kLibsqlite = SYSTEM_LIBSQLITE;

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
  size_t stack_limit = 0;     // The program's stack limit; 0: the test's.
};

// While it lives, this process's stack limit is `bytes` (0: as it was), so
// that a program started meanwhile runs with it.
class StackLimitForChildren {
 public:
  explicit StackLimitForChildren(size_t bytes) {
    if (bytes == 0 || getrlimit(RLIMIT_STACK, &saved_) != 0) return;
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_STACK, &limit) == 0;
    if (!set_) ADD_FAILURE() << "cannot set the stack limit to " << bytes;
  }
  ~StackLimitForChildren() {
    if (set_) setrlimit(RLIMIT_STACK, &saved_);
  }
  StackLimitForChildren(const StackLimitForChildren&) = delete;
  StackLimitForChildren& operator=(const StackLimitForChildren&) = delete;

 private:
  struct rlimit saved_ = {};
  bool set_ = false;
};

inline std::vector<std::string> CallArgs(const std::string& lib,
                                         const std::string& func,
                                         const std::string& params,
                                         const std::string& return_type) {
  return {"--lib_path", lib,    "--func_name",   func,
          "--params",   params, "--return_type", return_type};
}

inline std::string Response(const std::string& result) {
  return "{\"result\": " + result + "}\n";
}

inline std::string ErrorDocument(const std::string& message_json_body) {
  return "{\"error\": \"" + message_json_body + "\"}\n";
}

// A call that succeeds with `result` alone.
inline Case Ok(const std::vector<std::string>& args,
               const std::string& result) {
  return {args, 0, Response(result), ""};
}

// A call that fails with `message` (as written inside the JSON string).
inline Case Fails(const std::vector<std::string>& args,
                  const std::string& message) {
  return {args, 1, "", ErrorDocument(message)};
}

// The command that runs the program: the emulator first when the build is
// for another machine.
inline std::vector<std::string> ProgramCommand() {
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

inline bool UnderEmulator() { return ProgramCommand().size() > 1; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline std::string ReadAll(int fd) {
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

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The test's own environment with `extra` set over it.
inline std::vector<std::string> Environment(
    const std::vector<std::string>& extra) {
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

inline bool PrepareDescriptors(const Case& c, const TempDir& dir,
                               Descriptors* d) {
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
inline int WaitForExit(pid_t pid, long* max_rss_kib) {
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
inline void RemoveEmulatorNote(std::string* err) {
  size_t note = err->find("qemu: uncaught target signal");
  if (note != std::string::npos) {
    err->erase(note, err->find('\n', note) + 1 - note);
  }
}

// Runs the program as `c` says; false when the case cannot run here.
inline bool RunLibcall(const Case& c, Outcome* outcome) {
  TempDir dir;
  Descriptors d;
  if (!PrepareDescriptors(c, dir, &d)) return false;
  std::vector<std::string> argv_strings = ProgramCommand();
  argv_strings.insert(argv_strings.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env_strings = Environment(c.env);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);
  pid_t pid;
  int spawned;
  {
    StackLimitForChildren stack(c.stack_limit);
    spawned = posix_spawnp(&pid, argv[0], &d.actions, nullptr, argv.data(),
                           envp.data());
  }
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
inline bool Matches(const std::string& expected, const std::string& actual) {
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
inline void RunCases(const std::vector<Case>& cases) {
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
inline std::string ListOf(int count, Value value) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + value(i);
  return text + "]";
}

// The same calls made directly, in this process, give the expected answers.
template <typename Function>
Function Direct(const std::string& library, const char* name) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (symbol == nullptr) ADD_FAILURE() << "cannot load " << name;
  return reinterpret_cast<Function>(symbol);
}

inline std::string ByteList(const unsigned char* bytes, size_t count) {
  return ListOf(static_cast<int>(count),
                [&](int i) { return std::to_string(bytes[i]); });
}

// With LIBCALL_FIXTURE_TRACE set the fixture prints "loaded" when it is
// opened and "called N" from record_call and record_then_null, on standard
// error before the runner's own document.
inline const std::vector<std::string> kTrace = {"LIBCALL_FIXTURE_TRACE=1"};

// A call of record_call that fails with `message` before the call: the
// library was loaded, the function never ran.
inline Case RefusedBeforeTheCall(const std::string& params,
                                 const std::string& return_type,
                                 const std::string& message) {
  Case c =
      Fails(CallArgs(kFixture, "record_call", params, return_type), message);
  c.env = kTrace;
  c.err = "loaded\n" + c.err;
  return c;
}

// A session request line.
// A callback parameter named `name` of one int argument and an int result,
// as the fixture's apply, keep_for_exit and call_on_thread take.
inline std::string IntCallback(const std::string& name) {
  return R"({"data_type": {"function": {"params": [{"data_type": "int", )"
         R"("is_pointer": false}], "return_type": {"data_type": "int", )"
         R"("is_pointer": false}}}, "is_pointer": false, "name": ")" +
         name + "\"}";
}

inline std::string CallbackLine(const std::string& name,
                                const std::string& args) {
  return "{\"callback\": \"" + name + "\", \"args\": " + args + "}\n";
}

inline std::string Request(const std::string& lib_path,
                           const std::string& func_name,
                           const std::string& params,
                           const std::string& return_type) {
  return R"({"lib_path": ")" + lib_path + R"(", "func_name": ")" + func_name +
         R"(", "params": )" + params + R"(, "return_type": )" + return_type +
         "}\n";
}

inline Case Session(const std::string& input, int status,
                    const std::string& out, const std::string& err = "") {
  Case c{{"--session"}, status, out, err};
  c.input = input;
  return c;
}

// The number that `key` holds in a one-line document.
inline std::string NumberAfter(const std::string& document,
                               const std::string& key) {
  size_t at = document.find("\"" + key + "\": ");
  if (at == std::string::npos) return "(no " + key + ")";
  at += key.size() + 4;
  return document.substr(at, document.find_first_not_of("0123456789", at) - at);
}

// A call's parameter objects as a declared function's call: the fixed
// parameters' descriptions (each object without its value), their values,
// and the variadic parameters whole.
struct DeclaredCall {
  std::string descriptions = "[";
  std::string args = "[";
  std::string varargs;  // Empty, or [PARAMETER, ...].
};

// `params` written as {"data_type": ..., "is_pointer": ..., "value": V}, a
// variadic one ending in `, "is_variadic": true}`.
inline DeclaredCall AsDeclared(const std::vector<std::string>& params) {
  DeclaredCall call;
  const std::string value = R"(, "value": )";
  const std::string variadic = R"(, "is_variadic": true})";
  for (const std::string& p : params) {
    bool is_variadic = p.ends_with(variadic);
    // Appended piece by piece: GCC 12 warns wrongly on "literal" +
    // std::string here (-Wrestrict).
    if (is_variadic) {
      call.varargs.append(call.varargs.empty() ? "[" : ", ").append(p);
      continue;
    }
    size_t at = p.find(value);
    const char* separator = call.args.size() == 1 ? "" : ", ";
    call.descriptions.append(separator).append(p, 0, at).append("}");
    call.args.append(separator).append(p, at + value.size(),
                                       p.size() - 1 - at - value.size());
  }
  call.descriptions += "]";
  call.args += "]";
  if (!call.varargs.empty()) call.varargs += "]";
  return call;
}

// The request line that calls the declared function `handle` so.
inline std::string CallByHandle(int handle, const DeclaredCall& call) {
  return R"({"call": )" + std::to_string(handle) + R"(, "args": )" + call.args +
         (call.varargs.empty() ? "" : R"(, "varargs": )" + call.varargs) +
         "}\n";
}

inline const std::string kCountCall =
    Request(kFixture, "count_call", "[]", Return("int"));

// A session held open: each request is written once the answer to the one
// before it has been read, as a host that holds handles works.
class LiveSession {
 public:
  // `env`: NAME=VALUE, added to the test's own environment; `stack_limit`:
  // the program's stack limit (0: the test's own); `options`: the command
  // line's after --session.
  explicit LiveSession(const std::vector<std::string>& env = {},
                       size_t stack_limit = 0,
                       const std::vector<std::string>& options = {}) {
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
    argv_strings.insert(argv_strings.end(), options.begin(), options.end());
    std::vector<std::string> env_strings = Environment(env);
    std::vector<char*> argv = Pointers(argv_strings);
    std::vector<char*> envp = Pointers(env_strings);
    StackLimitForChildren stack(stack_limit);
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
      EXPECT_EQ(WaitForExit(pid_, &max_rss), expected_status_);
    }
  }

  // The status the session must end with (0 unless said).
  void ExpectStatus(int status) { expected_status_ = status; }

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
  int expected_status_ = 0;
};

}  // namespace end_to_end

#endif  // LIBCALL_END_TO_END_H_
