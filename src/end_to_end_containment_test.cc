// Containment end to end: a hostile library's functions, each trying one
// thing, run under the time limit, the resource limit or the sandbox that
// stops it, and without them; the host goes on, and a host that dies takes
// the program with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

const std::string kHostile = HOSTILE_LIBRARY;
const std::string kHostileDir =
    std::filesystem::path(kHostile).parent_path().string();

bool Emulated() { return std::string(LIBCALL_EMULATOR).size() > 0; }

// Whether this build (the program's as the tests') is AddressSanitizer's,
// which reserves more address space than a memory limit leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Text(const std::string& text) {
  return Param("char", "\"" + text + "\"");
}

std::vector<std::string> Hostile(
    const std::string& func, const std::string& params,
    const std::vector<std::string>& options,
    const std::string& return_type = Return("int")) {
  std::vector<std::string> args = CallArgs(kHostile, func, params, return_type);
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

std::vector<std::string> Sandbox(const std::string& policy) {
  return {"--sandbox", policy};
}

// Why this system refuses a sandbox (the kernel or the build lacks what it
// is made with), or empty.
std::string SandboxMissing() {
  Outcome o;
  Case c{Hostile("hostile_signal_parent", "[]", Sandbox("{}")), 0, "", ""};
  if (!RunLibcall(c, &o)) return "no run";
  if (o.status == 1 && o.err.find("the sandbox cannot") != std::string::npos) {
    return o.err;
  }
  return "";
}

#define SKIP_WITHOUT_SANDBOX()                                    \
  if (std::string missing = SandboxMissing(); !missing.empty()) { \
    GTEST_SKIP() << "skipped: " << missing;                       \
  }

// Each time limit and resource limit ends its call with its document and
// status 3, or makes native code's own request fail; without them each
// call does what it does.
TEST(EndToEndContainmentTest, LimitsStopWhatRunsPastThem) {
  TempDir dir;
  const std::string big = dir.File("big");
  const std::string kVoid = Return("void");
  RunCases({
      {Hostile("hostile_spin", "[]", {"--timeout", "0.5"}, kVoid), 3, "",
       ErrorDocument("the call ran past its time limit of 0.5 s")},
      {Hostile("hostile_sleep", "[]", {"--timeout", "0.25"}, kVoid), 3, "",
       ErrorDocument("the call ran past its time limit of 0.25 s")},
      {Hostile("hostile_spin", "[]", {"--ulimit", "cpu=1"}, kVoid), 3, "",
       ErrorDocument("the CPU time limit of 1 s was reached")},
      {Hostile("hostile_write_big",
               List({Text(big), Param("long long", "1073741824")}),
               {"--ulimit", "fsize=1M"}),
       3, "",
       ErrorDocument("the file size limit of 1048576 bytes was reached")},
      {Hostile("hostile_write_big",
               List({Text(dir.File("small")), Param("long long", "65536")}),
               {"--ulimit", "fsize=1M,files=64,core=0", "--timeout", "30"}),
       0, Response("0"), ""},
      // A huge line printed goes to standard error; the answer stays whole.
      {Hostile("hostile_print", List({Param("long long", "16777216")}),
               {"--timeout", "30"}),
       0, Response("0"), "<any>"},
  });
  EXPECT_LE(std::filesystem::file_size(big), size_t{1} << 20);
  if (Emulated()) {
    GTEST_SKIP() << "skipped: the emulator keeps the memory limit to itself";
  }
  if (kSanitized) {
    GTEST_SKIP() << "skipped: AddressSanitizer reserves more address space "
                    "than the memory limit leaves";
  }
  RunCases({
      // Met as a failed allocation, which native code handles.
      {Hostile("hostile_allocate", List({Param("long long", "8589934592")}),
               {"--ulimit", "memory=1G"}),
       0, Response("-12"), ""},
  });
}

// The host of a session that a call's time limit ended learns it from the
// answer, tagged as its request was; what was answered before stands.
TEST(EndToEndContainmentTest, ASessionsRequestPastItsTime) {
  const std::string spin =
      R"({"lib_path": ")" + kHostile +
      R"(", "func_name": "hostile_spin", "params": [], "return_type": )" +
      Return("void");
  RunCases({
      Session(kCountCall + spin + R"(, "tag": 7, "timeout": 0.5})" + "\n" +
                  kCountCall,
              3,
              Response("1") +
                  "{\"tag\": 7, \"error\": \"the call ran past its time "
                  "limit of 0.5 s\"}\n"),
      // The session's own limit, for a request that gives none.
      [&] {
        Case c = Session(
            kCountCall + spin + "}\n", 3,
            Response("1") +
                ErrorDocument("the call ran past its time limit of 1 s"));
        c.args.push_back("--timeout");
        c.args.push_back("1");
        return c;
      }(),
      Session(spin + R"(, "timeout": 0})" + "\n", 0,
              ErrorDocument("request: timeout is a positive number of "
                            "seconds, at most a year")),
  });
}

// The time a request waits for the host's answer to a callback is the
// host's, not the call's.
TEST(EndToEndContainmentTest, TheHostsTimeIsNotTheCalls) {
  if (Emulated()) GTEST_SKIP() << "skipped: the emulator runs no threads";
  LiveSession session({}, 0, {"--timeout", "0.5"});
  session.Send(Request(kFixture, "apply",
                       List({IntCallback("f"), Param("int", "5")}),
                       Return("int")));
  EXPECT_EQ(session.Read(), CallbackLine("f", "[5]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  session.Send("{\"return\": 41}\n");
  EXPECT_EQ(session.Read(), Response("41"));
}

// Under the sandbox each of the hostile functions is refused by the
// kernel, and nothing is written where the policy does not allow;
// without it each does what it does.
TEST(EndToEndContainmentTest, TheSandboxRefusesWhatItDoesNotAllow) {
  SKIP_WITHOUT_SANDBOX();
  TempDir readable, unreadable, writable, elsewhere;
  for (const TempDir* dir : {&readable, &unreadable}) {
    std::ofstream(dir->File("data")) << "data\n";
  }
  // A listener on the loopback, which the call connects to.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const std::string reads =
      R"({"read": [")" + kHostileDir + R"(", ")" + readable.File("") + R"("]})";
  const std::string writes = R"({"write": [")" + writable.File("") + R"("]})";
  const std::string all =
      R"({"network": true, "exec": true, "fork": true, "write": ["/"]})";
  RunCases({
      Ok(Hostile("hostile_read", List({Text(readable.File("data"))}),
                 Sandbox(reads)),
         "0"),
      Ok(Hostile("hostile_read", List({Text(unreadable.File("data"))}),
                 Sandbox(reads)),
         "-13"),
      Ok(Hostile("hostile_read", List({Text(unreadable.File("data"))}),
                 Sandbox("{}")),
         "0"),
      Ok(Hostile("hostile_write", List({Text(writable.File("made"))}),
                 Sandbox(writes)),
         "0"),
      Ok(Hostile("hostile_write", List({Text(elsewhere.File("made"))}),
                 Sandbox(writes)),
         "-13"),
      Ok(Hostile("hostile_write", List({Text(elsewhere.File("allowed"))}),
                 Sandbox(all)),
         "0"),
      Ok(Hostile("hostile_connect", List({Param("int", port)}), Sandbox("{}")),
         "-13"),
      Ok(Hostile("hostile_connect", List({Param("int", port)}), Sandbox(all)),
         "0"),
      Ok(Hostile("hostile_exec", "[]", Sandbox("{}")), "-13"),
      {Hostile("hostile_exec", "[]", Sandbox(all)), 7, "", ""},
      Ok(Hostile("hostile_fork", List({Param("int", "50")}), Sandbox("{}")),
         "-1"),
      Ok(Hostile("hostile_fork", List({Param("int", "50")}), Sandbox(all)),
         "50"),
      // The host is out of reach whatever the policy allows.
      Ok(Hostile("hostile_signal_parent", "[]", Sandbox(all)), "-1"),
      Ok(Hostile("hostile_signal_parent", "[]", {}), "0"),
      // Threads are no processes.
      Ok(Hostile("hostile_threads", List({Param("int", "8")}), Sandbox("{}")),
         "8"),
  });
  close(listener);
  EXPECT_TRUE(std::filesystem::exists(writable.File("made")));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("made")));
}

// A policy is read whole before anything is loaded; a library outside what
// it lets the code read is refused by name, and a path it names must be
// there.
TEST(EndToEndContainmentTest, PoliciesAndTheLibrariesTheyLetLoad) {
  RunCases({
      {Hostile("hostile_spin", "[]", Sandbox(R"({"network": "no"})")), 2, "",
       "<any>libcall: error: argument --sandbox: network is true or false\n"},
      {Hostile("hostile_spin", "[]", Sandbox(R"({"files": []})")), 2, "",
       "<any>libcall: error: argument --sandbox: 'files' is not in a policy: "
       "network, "
       "read, write, exec, fork\n"},
      {Hostile("hostile_spin", "[]", {"--timeout", "-1"}), 2, "",
       "<any>libcall: error: argument --timeout: a time limit is a positive "
       "number of "
       "seconds, at most a year, not '-1'\n"},
      {Hostile("hostile_spin", "[]", {"--ulimit", "stack=1"}), 2, "",
       "<any>libcall: error: argument --ulimit: 'stack' is no limit: memory, "
       "cpu, files, "
       "fsize or core\n"},
  });
  SKIP_WITHOUT_SANDBOX();
  TempDir other;
  RunCases({
      Fails(Hostile("hostile_signal_parent", "[]",
                    Sandbox(R"({"read": [")" + other.File("") + R"("]})")),
            "cannot open library '" + kHostile +
                "': it is outside what the sandbox lets the code read"),
      Fails(Hostile("hostile_signal_parent", "[]",
                    Sandbox(R"({"write": [")" + other.File("none") + R"("]})")),
            "the sandbox's path '" + other.File("none") +
                "' cannot be opened: No such file or directory"),
  });
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped).
bool Ended(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() ||
         (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// A host killed while its session's call spins leaves no program running
// a second later.
TEST(EndToEndContainmentTest, AHostThatDiesTakesTheProgramWithIt) {
  if (!std::filesystem::exists("/proc/self/stat")) {
    GTEST_SKIP() << "skipped: no /proc to tell a process's end";
  }
  if (Emulated()) {
    GTEST_SKIP() << "skipped: the emulator does not pass the kernel's signal "
                    "of a parent's end on";
  }
  std::string program;
  for (const std::string& part : ProgramCommand()) program += part + " ";
  const std::string spin = R"({"lib_path": ")" + kHostile +
                           R"(", "func_name": "hostile_spin", "params": [], )"
                           R"("return_type": {"data_type": "void", )"
                           R"("is_pointer": false}})";
  for (const char* mode : {"--session", "one-shot"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    // The host: a shell that starts the program, says its id and waits.
    std::string run =
        std::string(mode) == "--session"
            ? "(echo '" + spin + "'; sleep 30) | " + program + "--session"
            : program + "--lib_path " + kHostile +
                  " --func_name hostile_spin --params '[]' --return_type "
                  "'{\"data_type\": \"void\", \"is_pointer\": false}'";
    std::string script = run + " & echo $! > " + dir.File("pid") + "; wait";
    pid_t host = fork();
    if (host == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_t program_pid = 0;
    for (int i = 0; i < 200 && program_pid == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string text = ReadFile(dir.File("pid"));
      if (!text.empty() && text.back() == '\n') program_pid = std::stoi(text);
    }
    ASSERT_GT(program_pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(Ended(program_pid));
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    auto killed = std::chrono::steady_clock::now();
    while (!Ended(program_pid) && std::chrono::steady_clock::now() - killed <
                                      std::chrono::seconds(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              std::chrono::seconds(1));
    kill(-host, SIGKILL);  // What else the shell started (the sleep).
    if (!Ended(program_pid)) kill(program_pid, SIGKILL);
  }
}

}  // namespace
