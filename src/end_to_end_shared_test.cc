// The shared-memory channel end to end: a host that lays out a region,
// hands it to the program as a descriptor and talks through its rings;
// calls, callbacks (a library thread's among them), a full ring, a time
// limit, a crash, a host that breaks the ring or writes garbage, and the
// fallback to the pipes.

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "end_to_end.h"
#include "shared_channel.h"

namespace {

using namespace end_to_end;

bool Emulated() { return std::string(LIBCALL_EMULATOR).size() > 0; }

// A session whose host is this test, through a region of its own.
class SharedSession {
 public:
  explicit SharedSession(uint64_t capacity = 1 << 16,
                         std::vector<std::string> options = {},
                         uint64_t memory = 0) {
#if defined(__linux__)
    fd_ = memfd_create("libcall-test", 0);
#endif
    if (fd_ < 0) return;
    size_ = 4096 + 2 * (256 + capacity);
    size_ = (size_ + 4095) / 4096 * 4096;
    uint64_t memory_at = size_;
    size_ += memory;
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) return;
    base_ = static_cast<char*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    auto* h = reinterpret_cast<SharedHeader*>(base_);
    std::memcpy(h->magic, "libcall1", 8);
    h->version = kSharedVersion;
    h->header_size = sizeof(SharedHeader);
    h->size = size_;
    h->requests = 4096;
    h->requests_capacity = capacity;
    h->answers = 4096 + 256 + capacity;
    h->answers_capacity = capacity;
    if (memory != 0) {
      h->memory = memory_at;
      h->memory_size = memory;
    }
    auto there = [this] { return Running(); };
    requests_.emplace(Control(h->requests), base_ + h->requests + 256, capacity,
                      there);
    answers_.emplace(Control(h->answers), base_ + h->answers + 256, capacity,
                     there);
    options.insert(options.begin(),
                   {"--session", "--channel", "shm:" + std::to_string(fd_)});
    Start(options);
  }

  ~SharedSession() {
    if (pid_ > 0) {
      Close();
      EXPECT_EQ(Wait(), expected_status_) << Errors();
    }
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
  }

  bool started() const { return pid_ > 0; }

  // Where the program's address `address` lies in this process's view of
  // the region, or null outside it.
  char* Here(uint64_t address) {
    uint64_t there = header()->program_address;
    if (address < there || address - there >= size_) return nullptr;
    return base_ + (address - there);
  }
  void ExpectStatus(int status) { expected_status_ = status; }
  SharedHeader* header() { return reinterpret_cast<SharedHeader*>(base_); }

  void Send(const std::string& line) {
    EXPECT_EQ(requests_->Write(line.data(), line.size()),
              SharedRing::Outcome::kDone);
  }

  // The next line from the answers' ring, or "(ended)".
  std::string Read() {
    for (;;) {
      size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        return line;
      }
      char buffer[4096];
      size_t count;
      if (answers_->Read(buffer, sizeof buffer, &count) !=
          SharedRing::Outcome::kDone) {
        return "(ended)";
      }
      pending_.append(buffer, count);
    }
  }

  std::string Ask(const std::string& line) {
    Send(line);
    return Read();
  }

  // Ends the session as a host does: the state, then the bell.
  void Close() {
    header()->state.store(kClosed);
    requests_->Interrupt();
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Waits for the process's end; its status, or 128 + its signal.
  int Wait() {
    long rss;
    int status = ended_ ? Decoded(exit_status_) : WaitForExit(pid_, &rss);
    pid_ = -1;
    return status;
  }

  std::string Errors() { return ReadFile(dir_.File("err")); }

 private:
  RingControl* Control(uint64_t offset) {
    return reinterpret_cast<RingControl*>(base_ + offset);
  }

  // Whether the program still runs; its status kept once it has ended.
  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    if (waitpid(pid_, &exit_status_, WNOHANG) == 0) return true;
    ended_ = true;
    return false;
  }

  static int Decoded(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Start(const std::vector<std::string>& options) {
    int to_program[2];
    if (pipe(to_program) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_program[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.File("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, to_program[1]);
    std::vector<std::string> argv_strings = ProgramCommand();
    argv_strings.insert(argv_strings.end(), options.begin(), options.end());
    std::vector<std::string> env_strings = Environment({});
    std::vector<char*> argv = Pointers(argv_strings);
    std::vector<char*> envp = Pointers(env_strings);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(),
                     envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_program[0]);
    input_ = to_program[1];
  }

  TempDir dir_;
  int fd_ = -1;
  size_t size_ = 0;
  char* base_ = nullptr;
  std::optional<SharedRing> requests_, answers_;
  std::string pending_;
  pid_t pid_ = -1;
  int input_ = -1;
  int exit_status_ = 0;
  bool ended_ = false;
  int expected_status_ = 0;
};

#define START_OR_SKIP(session)                                  \
  if (!(session).started()) {                                   \
    GTEST_SKIP() << "skipped: no memory file to share (memfd)"; \
  }

const std::string kAbs =
    Request(kLibc, "abs", List({Param("int", "-7")}), Return("int"));

// Calls, memory and a callback answered through the rings as through the
// pipes, lines longer than a ring among them, in order.
TEST(EndToEndSharedTest, ASessionAnswersThroughTheRings) {
  SharedSession session(4096);
  START_OR_SKIP(session);
  EXPECT_EQ(session.Ask(kAbs), Response("7"));
  EXPECT_EQ(session.header()->state.load(), kServing);
  EXPECT_EQ(session.Ask("{\"tag\": 9, \"layout\": \"double\"}\n"),
            "{\"tag\": 9, \"result\": {\"size\": 8, \"align\": 8}}\n");
  // A text of 20,000 characters each way: five times the ring.
  const std::string text(20000, 'x');
  EXPECT_EQ(session.Ask(Request(kLibc, "strlen",
                                List({Param("char", "\"" + text + "\"")}),
                                Return("unsigned long"))),
            Response("20000"));
  session.Send(Request(kFixture, "apply",
                       List({IntCallback("f"), Param("int", "5")}),
                       Return("int")));
  EXPECT_EQ(session.Read(), CallbackLine("f", "[5]"));
  session.Send("{\"return\": 50}\n");
  EXPECT_EQ(session.Read(), Response("50"));
  // Many requests sent before any answer is read: the answers' ring fills
  // and the program waits for room, then all come, in order.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += kAbs;
  std::thread sender([&] { session.Send(many); });
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(session.Read(), Response("7"));
  sender.join();
}

// Session memory lies in the shared region while it fits there: what the
// host writes in place the program reads, and what the program writes the
// host sees; room given back is used again; what does not fit is
// allocated elsewhere, as on the pipes.
TEST(EndToEndSharedTest, SessionMemoryIsTheHostsToReadInPlace) {
  SharedSession session(1 << 16, {}, 1 << 16);
  START_OR_SKIP(session);
  auto address = [&](const std::string& answer) {
    return std::stoull(NumberAfter(answer, "result"));
  };
  uint64_t a = address(session.Ask(
      R"({"alloc": {"data_type": "int", "count": 4, "value": [1, 2, 3, 4]}})"
      "\n"));
  char* here = session.Here(a);
  ASSERT_NE(here, nullptr) << a;
  int values[4];
  std::memcpy(values, here, sizeof values);
  EXPECT_EQ(values[2], 3);
  int written = -77;
  std::memcpy(here + 4, &written, sizeof written);
  EXPECT_EQ(session.Ask("{\"read\": " + std::to_string(a) +
                        R"(, "as": {"data_type": "int", "count": 4}})"
                        "\n"),
            Response("[1, -77, 3, 4]"));
  EXPECT_EQ(session.Ask("{\"free\": " + std::to_string(a) + "}\n"),
            Response("null"));
  EXPECT_EQ(address(session.Ask(R"({"alloc": {"data_type": "int", "count": 4}})"
                                "\n")),
            a);
  // Past the region's room: elsewhere.
  uint64_t big = address(session.Ask(
      R"({"alloc": {"data_type": "unsigned char", "count": 100000}})"
      "\n"));
  EXPECT_EQ(session.Here(big), nullptr);
}

// A library thread's call of a lasting callback comes through the ring
// while the session waits between requests.
TEST(EndToEndSharedTest, ALibraryThreadsCallbackComesThroughTheRing) {
  if (Emulated()) GTEST_SKIP() << "skipped: the emulator runs no threads";
  SharedSession session;
  START_OR_SKIP(session);
  session.Ask(
      R"({"declare": {"callback": "tick", "function": {"params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}}})"
      "\n");
  EXPECT_EQ(
      session.Ask(Request(
          kFixture, "start_timer",
          List(
              {R"({"data_type": {"function": {"params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}}, "is_pointer": false, "name": "f", "value": "tick"})",
               Param("int", "30")}),
          Return("int"))),
      Response("0"));
  EXPECT_EQ(session.Read(),
            "{\"callback\": \"tick\", \"args\": [30], \"id\": 1}\n");
  session.Send("{\"return\": 8, \"id\": 1}\n");
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("8"));
}

// Garbage in the ring is a request that does not read, answered as on the
// pipes; a head no ring can have ends the session, naming the fault; a
// time limit's document comes through the ring; a crash ends the session
// and the host's wait.
TEST(EndToEndSharedTest, FaultsEndOrAnswerAsOnThePipes) {
  {
    SharedSession session;
    START_OR_SKIP(session);
    std::string garbage = "\x01\xff{\"tag\" 3 ]]\n";
    EXPECT_EQ(session.Ask(garbage).substr(0, 10), "{\"error\": ");
    EXPECT_EQ(session.Ask(kAbs), Response("7"));
    auto* control = reinterpret_cast<RingControl*>(
        reinterpret_cast<char*>(session.header()) + session.header()->requests);
    control->head.fetch_add(uint64_t{1} << 40);
    control->data_bell.fetch_add(1);
    Ring(&control->data_bell);
    EXPECT_EQ(session.Wait(), 1);
    EXPECT_EQ(session.Errors(),
              "{\"error\": \"cannot read requests from the requests' ring: "
              "the host broke it\"}\n");
  }
  {
    SharedSession session;
    START_OR_SKIP(session);
    EXPECT_EQ(session.Ask(R"({"tag": 4, "timeout": 0.3, "lib_path": ")" +
                          kLibc + R"(", "func_name": "sleep", "params": [)" +
                          Param("unsigned int", "5") + R"(], "return_type": )" +
                          Return("unsigned int") + "}\n"),
              "{\"tag\": 4, \"error\": \"the call ran past its time limit of "
              "0.3 s\"}\n");
    EXPECT_EQ(session.Wait(), 3);
  }
  {
    SharedSession session;
    START_OR_SKIP(session);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Ask(Request(kMisbehaving, "crash_after",
                                  List({Param("int", "1")}), Return("int"))),
              "(ended)");
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(1));
    EXPECT_EQ(session.Wait(), 128 + SIGSEGV);
  }
}

// The base64 text of `bytes`.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t word = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) word |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) word |= static_cast<uint8_t>(bytes[i + 2]);
    text += kDigits[(word >> 18) & 63];
    text += kDigits[(word >> 12) & 63];
    text += i + 1 < bytes.size() ? kDigits[(word >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[word & 63] : '=';
  }
  return text;
}

// A row of batch_mix's arguments: a double at 0, an int at 8, a long long
// at 16, as a C structure of them lies.
struct MixRow {
  double x;
  int k;
  long long y;
};
static_assert(sizeof(MixRow) == 24);

const std::string kDeclareMix =
    R"({"declare": {"lib_path": ")" + kFixture +
    R"(", "c": "double batch_mix(double x, int k, long long y);"}})"
    "\n";

// A call in bulk answers each row as C does, from base64 rows on the pipes
// or from session memory through the shared channel, its results packed
// in the answer or written in place; what cannot be called so is refused
// by its fault, and a time limit or a crash tells the row it reached.
TEST(EndToEndSharedTest, CallsInBulk) {
  std::vector<MixRow> rows;
  std::string packed;
  for (int i = 0; i < 100; ++i) {
    MixRow row{i * 0.25, i - 50, (1LL << 40) + i};
    rows.push_back(row);
    packed.append(reinterpret_cast<const char*>(&row), sizeof row);
  }
  std::string expected;
  for (const MixRow& row : rows) {
    double result = row.x * row.k + static_cast<double>(row.y);
    expected.append(reinterpret_cast<const char*>(&result), sizeof result);
  }
  // On the pipes: base64 each way.
  {
    LiveSession session;
    ASSERT_NE(NumberAfter(session.Ask(kDeclareMix), "id"), "(no id)");
    EXPECT_EQ(session.Ask(R"({"call": 1, "rows": 100, "args": ")" +
                          Base64(packed) + "\"}\n"),
              "{\"result\": {\"rows\": 100, \"results\": \"" +
                  Base64(expected) + "\"}}\n");
    EXPECT_EQ(session.Ask(R"({"call": 1, "rows": 0, "args": ""})"
                          "\n"),
              "{\"result\": {\"rows\": 0, \"results\": \"\"}}\n");
  }
  // Through shared memory: rows and results in session memory.
  SharedSession session(1 << 16, {}, 1 << 16);
  START_OR_SKIP(session);
  ASSERT_NE(NumberAfter(session.Ask(kDeclareMix), "id"), "(no id)");
  auto alloc = [&](size_t bytes) {
    return std::stoull(NumberAfter(
        session.Ask(R"({"alloc": {"data_type": "unsigned char", "count": )" +
                    std::to_string(bytes) + "}}\n"),
        "result"));
  };
  uint64_t args = alloc(packed.size()), results = alloc(expected.size());
  std::memcpy(session.Here(args), packed.data(), packed.size());
  EXPECT_EQ(session.Ask(R"({"call": 1, "rows": 100, "args": )" +
                        std::to_string(args) + R"(, "results": )" +
                        std::to_string(results) + "}\n"),
            "{\"result\": {\"rows\": 100}}\n");
  EXPECT_TRUE(std::memcmp(session.Here(results), expected.data(),
                          expected.size()) == 0);
  // Faults, each by its place.
  const std::string slow =
      R"({"declare": {"lib_path": ")" + kFixture +
      R"(", "c": "int batch_slow(int row); int batch_crash(int row); long pf_byte_sum(const unsigned char *bytes, size_t n);"}})"
      "\n";
  session.Ask(slow);
  struct Fault {
    std::string request, message;
  };
  const Fault faults[] = {
      {R"({"call": 1, "rows": 3, "args": "AAAA"})",
       "batch: args holds 3 bytes, not 3 rows of 24"},
      {R"({"call": 1, "rows": 1, "args": "***"})",
       "batch: args is no base64 text"},
      {R"({"call": 1, "rows": 101, "args": )" + std::to_string(args) + "}",
       "batch: args would run past the allocation it starts in"},
      {R"({"call": 1, "rows": 100, "args": )" + std::to_string(args) +
           R"(, "results": )" + std::to_string(results + 8) + "}",
       "batch: results would run past the allocation it starts in"},
      {R"({"call": 1, "rows": 1})",
       "request: a call in bulk gives its rows as args"},
      {R"({"call": 1, "args": [1, 2, 3], "results": 8})",
       "request: results are for a call in bulk, with rows"},
      {R"({"call": 1, "rows": -1, "args": ""})",
       "batch: rows is a count from 0 to 2^32"},
      {R"({"call": 4, "rows": 1, "args": ""})",
       "batch: parameter 1 is no number or address by value, which a batch "
       "passes alone"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.request);
    EXPECT_EQ(session.Ask(f.request + "\n"),
              end_to_end::ErrorDocument(f.message));
  }
  // A time limit names the row the batch reached.
  std::string ints;
  for (int i = 0; i < 10; ++i) {
    ints.append(reinterpret_cast<const char*>(&i), sizeof i);
  }
  EXPECT_EQ(
      session.Ask(
          R"({"tag": 2, "timeout": 0.5, "call": 2, "rows": 10, "args": ")" +
          Base64(ints) + "\"}\n"),
      "{\"tag\": 2, \"error\": \"the call ran past its time limit "
      "of 0.5 s (at row 4 of 10)\"}\n");
  EXPECT_EQ(session.Wait(), 3);
}

// A crash in a call in bulk leaves in the shared header the row it reached.
TEST(EndToEndSharedTest, ACrashInBulkLeavesItsRow) {
  SharedSession session;
  START_OR_SKIP(session);
  session.Ask(R"({"declare": {"lib_path": ")" + kFixture +
              R"(", "c": "int batch_crash(int row);"}})"
              "\n");
  std::string ints;
  for (int i = 0; i < 10; ++i) {
    ints.append(reinterpret_cast<const char*>(&i), sizeof i);
  }
  EXPECT_EQ(session.Ask(R"({"call": 1, "rows": 10, "args": ")" + Base64(ints) +
                        "\"}\n"),
            "(ended)");
  EXPECT_EQ(session.Wait(), 128 + SIGSEGV);
  EXPECT_EQ(session.header()->batch_row.load(), 7u);
  EXPECT_EQ(session.header()->batch_rows.load(), 10u);
}

// Many reads in one request, each as its own read request reads; a fault
// names the read.
TEST(EndToEndSharedTest, ManyReadsInOneRequest) {
  LiveSession session;
  auto alloc = [&](const std::string& description) {
    return NumberAfter(session.Ask(R"({"alloc": )" + description + "}\n"),
                       "result");
  };
  std::string a =
      alloc(R"({"data_type": "int", "count": 3, "value": [7, 8, 9]})");
  std::string b =
      alloc(R"({"data_type": "char", "count": 6, "value": "hello"})");
  EXPECT_EQ(session.Ask(
                R"({"reads": [{"read": )" + a +
                R"(, "as": {"data_type": "int", "count": 3}}, {"read": )" + b +
                R"(, "as": {"data_type": "char", "is_text": true}}]})"
                "\n"),
            Response("[[7, 8, 9], \"hello\"]"));
  EXPECT_EQ(session.Ask(R"({"reads": [{"read": )" + a +
                        R"(, "as": {"data_type": "int"}}, {"read": )" + a +
                        R"(, "as": {"data_type": "int", "count": 4}}]})"
                        "\n"),
            end_to_end::ErrorDocument("reads 2: read: 16 bytes at " + a +
                                      " run past the end of its allocation, 12 "
                                      "bytes from there"));
  EXPECT_EQ(session.Ask(R"({"reads": [{"read": )" + a +
                        R"(, "size": 4}]})"
                        "\n"),
            end_to_end::ErrorDocument("reads 1: unknown member \\\"size\\\""));
}

// The channel's spellings: the pipes kept by name, and what is no channel
// or no shared memory refused.
TEST(EndToEndSharedTest, TheChannelOption) {
  RunCases({
      {{"--session", "--channel", "pipe"}, 0, Response("7"), "", {}, kAbs},
      {{"--session", "--channel", "shm:x"},
       2,
       "",
       "<any>libcall: error: argument --channel: 'shm:x' is no channel: "
       "pipe, or shm:FD\n"},
      {{"--channel", "pipe", "--lib_path", "x", "--func_name", "y", "--params",
        "[]", "--return_type", ""},
       2,
       "",
       "<any>libcall: error: argument --channel: not allowed without "
       "argument --session\n"},
      {{"--session", "--channel", "shm:97"},
       1,
       "",
       end_to_end::ErrorDocument(
           "the shared memory of descriptor 97 cannot be had: Bad "
           "file descriptor")},
  });
}

}  // namespace
