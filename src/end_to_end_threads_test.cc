// Callbacks from any thread end to end: threads of the library's own and
// threads the host starts call the host's callbacks, during a request and
// between requests; a declared callback lives across requests until it is
// given back; and a callback called as its request ends reaches nothing
// given back.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

// Threads need a machine that runs them: the emulator the arm64 suite runs
// under does not.
bool Emulated() { return std::string(LIBCALL_EMULATOR).size() > 0; }

#define SKIP_UNDER_EMULATION()                                            \
  if (Emulated()) {                                                       \
    GTEST_SKIP() << "skipped: the emulator runs no threads of a program"; \
  }

// The int function signature of the fixture's callbacks.
const std::string kIntFunction =
    R"({"params": [{"data_type": "int", "is_pointer": false}], )"
    R"("return_type": {"data_type": "int", "is_pointer": false}})";

std::string DeclareCallback(const std::string& name,
                            const std::string& function) {
  return R"({"declare": {"callback": ")" + name + R"(", "function": )" +
         function + "}}\n";
}

// A callback parameter passing the callback declared as `name`.
std::string DeclaredCallback(const std::string& name) {
  return R"({"data_type": {"function": )" + kIntFunction +
         R"(}, "is_pointer": false, "name": "f", "value": ")" + name + "\"}";
}

// Declares the callback "tick" and has the fixture's `starter` (one of its
// timers) call it with `ms`, after `ms` milliseconds, on a thread of its
// own.
void StartTicking(LiveSession& session, const std::string& starter, int ms) {
  session.Ask(DeclareCallback("tick", kIntFunction));
  EXPECT_EQ(session.Ask(Request(kFixture, starter,
                                List({DeclaredCallback("tick"),
                                      Param("int", std::to_string(ms))}),
                                Return("int"))),
            Response("0"));
}

// The first line of the callback "tick" called with `ms`.
std::string TickLine(int ms) {
  return "{\"callback\": \"tick\", \"args\": [" + std::to_string(ms) +
         "], \"id\": 1}\n";
}

// The first integer of a callback line's args.
long FirstArgument(const std::string& line) {
  size_t at = line.find("\"args\": [");
  return at == std::string::npos ? -1 : std::stol(line.substr(at + 9));
}

// A callback line's args, as their texts.
std::vector<std::string> Arguments(const std::string& line) {
  size_t at = line.find("\"args\": [") + 9;
  std::string list = line.substr(at, line.find(']', at) - at);
  std::vector<std::string> arguments;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(", ", start);
    if (end == std::string::npos) end = list.size();
    arguments.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  return arguments;
}

bool IsCallbackLine(const std::string& line) {
  return line.rfind("{\"callback\": ", 0) == 0;
}

// The return line for a callback line: `value` (JSON), and its id when it
// has one.
std::string ReturnFor(const std::string& line, const std::string& value) {
  size_t at = line.find("\"id\": ");
  std::string id =
      at == std::string::npos
          ? ""
          : ", \"id\": " + line.substr(at + 6, line.find('}', at) - at - 6);
  return "{\"return\": " + value + id + "}\n";
}
std::string ReturnFor(const std::string& line, long value) {
  return ReturnFor(line, std::to_string(value));
}

// Reads lines, answering each callback line as `answer` says (it may ask
// requests of its own first), until a line that is no callback line, which
// it returns.
std::string AnswerCallbacksUntilAnswer(
    LiveSession& session, const std::function<long(const std::string&)>& answer,
    std::vector<std::string>* callbacks = nullptr) {
  for (;;) {
    std::string line = session.Read();
    if (!IsCallbackLine(line)) return line;
    if (callbacks != nullptr) callbacks->push_back(line);
    session.Send(ReturnFor(line, answer(line)));
  }
}

// A request's callback called on threads of the library's own: one thread
// and the request waiting for it; eight threads at once, each answered for
// itself, a request asked inside the first of them.
TEST(EndToEndThreadsTest, ARequestsCallbackOnOtherThreads) {
  SKIP_UNDER_EMULATION();
  RunCases(
      {Session(Request(kFixture, "call_on_thread", List({IntCallback("t")}),
                       Return("int")) +
                   "{\"return\": 7}\n" + kCountCall,
               0, CallbackLine("t", "[2]") + Response("0") + Response("1"))});

  LiveSession session;
  session.Send(Request(kFixture, "sum_from_threads",
                       List({IntCallback("f"), Param("int", "8")}),
                       Return("int")));
  std::set<long> indexes;
  bool asked = false;
  // Inside the first callback, a request; the other threads' callbacks may
  // come while it is served, and are answered there.
  std::function<long(const std::string&)> answer =
      [&](const std::string& line) {
        long index = FirstArgument(line);
        indexes.insert(index);
        if (!asked) {
          asked = true;
          session.Send(kCountCall);
          EXPECT_EQ(AnswerCallbacksUntilAnswer(session, answer), Response("1"));
        }
        return index * 10;
      };
  EXPECT_EQ(AnswerCallbacksUntilAnswer(session, answer), Response("280"));
  EXPECT_EQ(indexes, (std::set<long>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(session.Ask(kCountCall), Response("2"));
}

// Threads the host starts with pthread_create, a declared callback their
// start routine, and joins: one, and eight at once.
TEST(EndToEndThreadsTest, ThreadsStartedWithAHostStartRoutine) {
  SKIP_UNDER_EMULATION();
  LiveSession session;
  std::string declared = session.Ask(DeclareCallback(
      "start",
      R"({"params": [{"data_type": "unsigned long", "is_pointer": false}], )"
      R"("return_type": {"data_type": "unsigned long", "is_pointer": false}})"));
  ASSERT_NE(NumberAfter(declared, "result"), "(no result)") << declared;
  std::set<long> started;
  auto answer = [&](const std::string& line) {
    started.insert(FirstArgument(line));
    return FirstArgument(line) + 1000;
  };
  for (int threads : {1, 8}) {
    started.clear();
    std::vector<std::string> ids;
    for (int i = 0; i < threads; ++i) {
      session.Send(Request(
          kLibc, "pthread_create",
          List({R"({"data_type": "unsigned long", "is_pointer": true, )"
                R"("is_in": false, "name": "thread", "value": 0})",
                Param("unsigned long", "0"),
                R"({"data_type": {"function": {"params": [{"data_type": )"
                R"("unsigned long", "is_pointer": false}], "return_type": )"
                R"({"data_type": "unsigned long", "is_pointer": false}}}, )"
                R"("is_pointer": false, "name": "start", "value": "start"})",
                Param("unsigned long", std::to_string(100 + i))}),
          Return("int")));
      std::string created = AnswerCallbacksUntilAnswer(session, answer);
      ASSERT_EQ(NumberAfter(created, "result"), "0") << created;
      ids.push_back(NumberAfter(created, "value"));
    }
    for (const std::string& id : ids) {
      session.Send(Request(
          kLibc, "pthread_join",
          List({Param("unsigned long", id), Param("unsigned long", "0")}),
          Return("int")));
      EXPECT_EQ(AnswerCallbacksUntilAnswer(session, answer), Response("0"));
    }
    std::set<long> expected;
    for (int i = 0; i < threads; ++i) expected.insert(100 + i);
    EXPECT_EQ(started, expected);
  }
  EXPECT_EQ(session.Ask("{\"undeclare\": \"start\"}\n"), Response("null"));
}

// A declared callback called by a thread of the library's own while the
// session waits between requests: its line comes at once, and the host's
// return, told by its id, reaches it; a request that crosses its line is
// served first.
TEST(EndToEndThreadsTest, ADeclaredCallbackCalledBetweenRequests) {
  SKIP_UNDER_EMULATION();
  LiveSession session;
  StartTicking(session, "start_timer", 30);
  // Nothing asked: the line comes by itself.
  std::string line = session.Read();
  EXPECT_EQ(line, TickLine(30));
  session.Send("{\"return\": 7, \"id\": 1}\n");
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("7"));
  // A request sent as the line comes: both are answered, in either order.
  EXPECT_EQ(
      session.Ask(Request(kFixture, "start_timer",
                          List({DeclaredCallback("tick"), Param("int", "5")}),
                          Return("int"))),
      Response("0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  session.Send(kCountCall);
  std::vector<std::string> callbacks;
  EXPECT_EQ(AnswerCallbacksUntilAnswer(
                session, [](const std::string&) { return 9; }, &callbacks),
            Response("1"));
  if (callbacks.empty()) {
    std::string late = session.Read();
    ASSERT_TRUE(IsCallbackLine(late)) << late;
    session.Send(ReturnFor(late, 9));
  }
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("9"));
}

// A declared callback lives across requests until it is given back, which
// is refused while it is being called; called after, it ends the session,
// naming it.
TEST(EndToEndThreadsTest, ADeclaredCallbackLivesUntilGivenBack) {
  const std::string apply = Request(
      kFixture, "apply", List({DeclaredCallback("twice"), Param("int", "4")}),
      Return("int"));
  RunCases({Session(
      DeclareCallback("twice", kIntFunction) + apply +
          "{\"undeclare\": \"twice\"}\n{\"return\": 8, \"id\": 1}\n" + apply +
          "{\"return\": 10}\n" + DeclareCallback("twice", kIntFunction) +
          "{\"undeclare\": \"twice\"}\n{\"undeclare\": \"twice\"}\n" + apply,
      0,
      Response("<any>") +
          "{\"callback\": \"twice\", \"args\": [4], \"id\": 1}\n" +
          ErrorDocument("undeclare: callback 'twice' is being called: it is "
                        "given back once its calls have returned") +
          Response("8") +
          "{\"callback\": \"twice\", \"args\": [4], \"id\": 2}\n" +
          Response("10") +
          ErrorDocument(R"(declare: a callback is declared as \"twice\" )"
                        "already") +
          Response("null") +
          ErrorDocument(R"(undeclare: no callback is declared as \"twice\")") +
          ErrorDocument(
              R"(parameter 1: no callback is declared as \"twice\")"))});
  // Kept by native code and called after it was given back.
  RunCases({Session(
      DeclareCallback("late", kIntFunction) +
          Request(kFixture, "keep_callback", List({DeclaredCallback("late")}),
                  Return("int")) +
          "{\"undeclare\": \"late\"}\n" +
          Request(kFixture, "call_kept_beside",
                  List({IntCallback("live"), Param("int", "0")}),
                  Return("int")),
      1, Response("<any>") + Response("1") + Response("null"),
      ErrorDocument("callback 'late' was called after it was given back"))});
}

// A return must name a callback that waits for one.
TEST(EndToEndThreadsTest, AReturnForNoWaitingCallback) {
  RunCases({Session(
      DeclareCallback("twice", kIntFunction) +
          Request(kFixture, "apply",
                  List({DeclaredCallback("twice"), Param("int", "4")}),
                  Return("int")) +
          "{\"return\": 8, \"id\": 5}\n" + kCountCall,
      0,
      Response("<any>") +
          "{\"callback\": \"twice\", \"args\": [4], \"id\": 1}\n" +
          ErrorDocument(
              "callback 'twice': return: no callback waits with the id 5") +
          Response("1"))});
}

// SQLite calls a function the host declared while it steps through later
// requests' statements; the function asks for its argument and sets its
// result with requests of its own.
TEST(EndToEndThreadsTest, SqliteCallsAHostFunction) {
  LiveSession session;
  std::string opened = session.Ask(
      Request(kLibsqlite, "sqlite3_open",
              List({Param("char", R"(":memory:")"),
                    R"({"data_type": "unsigned long", "is_pointer": true, )"
                    R"("is_in": false, "name": "db", "value": 0})"}),
              Return("int")));
  if (opened.find("cannot open library") != std::string::npos) {
    GTEST_SKIP() << "no SQLite here: " << opened;
  }
  std::string db = NumberAfter(opened, "value");
  session.Ask(DeclareCallback(
      "twice",
      R"({"params": [{"data_type": "unsigned long", "is_pointer": false}, )"
      R"({"data_type": "int", "is_pointer": false}, )"
      R"({"data_type": "unsigned long", "is_pointer": false}], )"
      R"("return_type": ""})"));
  EXPECT_EQ(
      session.Ask(Request(
          kLibsqlite, "sqlite3_create_function",
          List(
              {Param("unsigned long", db), Param("char", R"("twice")"),
               Param("int", "1"), Param("int", "1"),
               Param("unsigned long", "0"),
               R"({"data_type": {"function": {"params": [{"data_type": )"
               R"("unsigned long", "is_pointer": false}, {"data_type": "int", )"
               R"("is_pointer": false}, {"data_type": "unsigned long", )"
               R"("is_pointer": false}], "return_type": ""}}, "is_pointer": )"
               R"(false, "name": "f", "value": "twice"})",
               Param("unsigned long", "0"), Param("unsigned long", "0")}),
          Return("int"))),
      Response("0"));
  // Each of the host's calls reads sqlite3_value *argv[0] and sets twice it.
  auto host_twice = [&](const std::string& line) {
    std::vector<std::string> arguments = Arguments(line);
    ASSERT_EQ(arguments.size(), 3u) << line;
    const std::string& context = arguments[0];
    const std::string& argv = arguments[2];
    std::string value =
        NumberAfter(session.Ask(R"({"read": )" + argv +
                                R"(, "as": {"data_type": "unsigned long"}})"
                                "\n"),
                    "result");
    std::string number =
        NumberAfter(session.Ask(Request(kLibsqlite, "sqlite3_value_int",
                                        List({Param("unsigned long", value)}),
                                        Return("int"))),
                    "result");
    session.Ask(
        Request(kLibsqlite, "sqlite3_result_int",
                List({Param("unsigned long", context),
                      Param("int", std::to_string(2 * std::stol(number)))}),
                "\"\""));
  };
  for (const auto& [sql, expected] :
       std::vector<std::pair<std::string, std::string>>{
           {"SELECT twice(21)", "42"}, {"SELECT twice(5) + twice(6)", "22"}}) {
    std::string prepared = session.Ask(
        Request(kLibsqlite, "sqlite3_prepare_v2",
                List({Param("unsigned long", db),
                      Param("char", "\"" + sql + "\""), Param("int", "-1"),
                      R"({"data_type": "unsigned long", "is_pointer": true, )"
                      R"("is_in": false, "name": "stmt", "value": 0})",
                      Param("unsigned long", "0")}),
                Return("int")));
    ASSERT_EQ(NumberAfter(prepared, "result"), "0") << prepared;
    std::string statement = NumberAfter(prepared, "value");
    session.Send(Request(kLibsqlite, "sqlite3_step",
                         List({Param("unsigned long", statement)}),
                         Return("int")));
    for (;;) {
      std::string line = session.Read();
      if (!IsCallbackLine(line)) {
        EXPECT_EQ(line, Response("100")) << sql;  // SQLITE_ROW
        break;
      }
      host_twice(line);
      session.Send(ReturnFor(line, "null"));  // A void callback's return.
    }
    EXPECT_EQ(session.Ask(Request(
                  kLibsqlite, "sqlite3_column_int",
                  List({Param("unsigned long", statement), Param("int", "0")}),
                  Return("int"))),
              Response(expected))
        << sql;
    session.Ask(Request(kLibsqlite, "sqlite3_finalize",
                        List({Param("unsigned long", statement)}),
                        Return("int")));
  }
  session.Ask(Request(kLibsqlite, "sqlite3_close",
                      List({Param("unsigned long", db)}), Return("int")));
}

// A request line with "in": ID, as the host sends it from inside the
// declared callback whose line carried ID.
std::string SentInside(const std::string& request, int id) {
  return request.substr(0, request.size() - 2) +
         ", \"in\": " + std::to_string(id) + "}\n";
}

// Between requests a declared callback's exchange reads the host's lines:
// those that are no return are the session's, answered as the session's
// thread answers them, a line that does not read and one that is no
// object among them; the callback gets its own return.
TEST(EndToEndThreadsTest, LinesBetweenRequestsAreTheSessions) {
  SKIP_UNDER_EMULATION();
  LiveSession session;
  StartTicking(session, "start_timer", 10);
  EXPECT_EQ(session.Read(), TickLine(10));
  EXPECT_EQ(session.Ask("nonsense\n"),
            ErrorDocument("request: invalid JSON: unexpected character 'n' "
                          "at line 1, column 1 (char 0)"));
  EXPECT_EQ(session.Ask("[1]\n"),
            ErrorDocument("a request must be an object with lib_path, "
                          "func_name, params and return_type"));
  session.Send("{\"return\": 5, \"id\": 1}\n");
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("5"));
}

// A request the host sends from inside a declared callback's call, naming
// its id with "in", runs on the thread that called it, which may hold what
// the request needs (here the library's lock): between requests, and while
// the session's thread is inside native code.
TEST(EndToEndThreadsTest, ARequestFromInsideACallbackRunsOnItsThread) {
  SKIP_UNDER_EMULATION();
  const std::string locked =
      Request(kFixture, "locked_count", "[]", Return("int"));
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "during a request" : "between requests");
    LiveSession session;
    StartTicking(session, "start_locked_timer", 10);
    const std::string join =
        Request(kFixture, "timer_result", "[]", Return("int"));
    if (during) session.Send(join);
    EXPECT_EQ(session.Read(), TickLine(10));
    std::string counted = session.Ask(SentInside(locked, 1));
    EXPECT_EQ(counted.rfind("{\"result\": ", 0), 0u) << counted;
    session.Send("{\"return\": 5, \"id\": 1}\n");
    EXPECT_EQ(during ? session.Read() : session.Ask(join), Response("5"));
  }
}

// A call of a request's callback that comes while the request's answer is
// being written waits at the gate, and once the request is answered ends
// the session, naming it, rather than waiting for ever; a declared
// callback's call waiting so keeps it from being given back.
TEST(EndToEndThreadsTest, ACallWaitingAtTheGate) {
  SKIP_UNDER_EMULATION();
  const std::string long_answer = R"({"data_type": "int", "is_pointer": )"
                                  R"(true, "count": 1048576})";
  RunCases({Session(
      Request(
          kFixture, "start_timer_with_long_answer",
          List({IntCallback("r"), Param("int", "2"), Param("int", "1048576")}),
          long_answer) +
          Request(kFixture, "timer_result", "[]", Return("int")),
      1, "<any>",
      ErrorDocument("callback 'r' was called after its request was "
                    "answered"))});
  LiveSession session;
  session.Ask(DeclareCallback("tick", kIntFunction));
  std::string answer =
      session.Ask(Request(kFixture, "start_timer_with_long_answer",
                          List({DeclaredCallback("tick"), Param("int", "2"),
                                Param("int", "1048576")}),
                          long_answer));
  EXPECT_EQ(answer.rfind("{\"result\": [0, 1, 2, ", 0), 0u);
  // The call comes in as soon as the session waits for the next line:
  // before or after the refusal.
  session.Send("{\"undeclare\": \"tick\"}\n");
  std::vector<std::string> lines = {session.Read(), session.Read()};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       TickLine(2),
                       ErrorDocument("undeclare: callback 'tick' is being "
                                     "called: it is given back once its "
                                     "calls have returned")}));
  session.Send("{\"return\": 9, \"id\": 1}\n");
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("9"));
}

// Two threads call a declared callback between requests, and the host
// sends a request without "in" from inside each, which the session's
// thread serves as its own (a memory request, which makes no native call
// for a callback's return to wait behind), tagged with the callback's id,
// and returns each callback once its request is answered: the second
// thread comes in while the first's request is served, and the exchanges
// may end in another order than they began. Each thread serves under its
// own stack's guard, which a deeply nested request then consults (the
// sanitizer build would find the stack of a thread whose exchange ended).
TEST(EndToEndThreadsTest, ExchangesThatEndOutOfOrder) {
  SKIP_UNDER_EMULATION();
  for (int run = 0; run < 20; ++run) {
    LiveSession session({"ASAN_OPTIONS=detect_stack_use_after_return=1"});
    session.Ask(DeclareCallback("tick", kIntFunction));
    EXPECT_EQ(session.Ask(Request(kFixture, "start_late_threads",
                                  List({DeclaredCallback("tick"),
                                        Param("int", "2"), Param("int", "10")}),
                                  Return("int"))),
              Response("0"));
    std::map<std::string, std::string> by_id;  // Callback lines by id.
    for (int returned = 0; returned < 2;) {
      std::string line = session.Read();
      ASSERT_NE(line, "(none)");
      if (IsCallbackLine(line)) {
        std::string id = line.substr(line.find("\"id\": ") + 6);
        id = id.substr(0, id.find('}'));
        by_id[id] = line;
        session.Send("{\"tag\": " + id + ", \"layout\": \"int\"}\n");
        continue;
      }
      std::string tag = line.substr(8, line.find(',') - 8);
      ASSERT_EQ(line, "{\"tag\": " + tag +
                          ", \"result\": {\"size\": 4, \"align\": 4}}\n");
      ASSERT_EQ(by_id.count(tag), 1u) << line;
      session.Send(ReturnFor(by_id[tag], FirstArgument(by_id[tag]) + 1));
      ++returned;
    }
    // Each thread returned its index and one more.
    EXPECT_EQ(session.Ask(
                  Request(kFixture, "join_late_threads", "[]", Return("int"))),
              Response("3"));
    std::string deep =
        "{\"layout\": " + std::string(40, '[') + std::string(40, ']') + "}\n";
    EXPECT_EQ(session.Ask(deep).rfind("{\"error\": ", 0), 0u);
  }
}

// A declared callback that a request's call calls after the request's own
// callback failed is still asked for; the request answers its first fault.
TEST(EndToEndThreadsTest, ADeclaredCallbackAfterTheRequestsFault) {
  RunCases({Session(
      DeclareCallback("g", kIntFunction) +
          Request(kFixture, "call_both",
                  List({IntCallback("f"), DeclaredCallback("g")}),
                  Return("int")) +
          "{\"return\": \"not an int\"}\n{\"return\": 7, \"id\": 1}\n",
      0,
      Response("<any>") + "{\"callback\": \"f\", \"args\": [1]}\n" +
          "{\"callback\": \"g\", \"args\": [2], \"id\": 1}\n" +
          ErrorDocument("callback 'f': cannot convert \\\"not an int\\\" to "
                        "int: an integer is required"))});
}

// A declared callback passed for a parameter of another signature would
// read what the function does not pass: refused before the call.
TEST(EndToEndThreadsTest, ADeclaredCallbackOfAnotherSignature) {
  const std::string doubles =
      R"({"params": [{"data_type": "double", "is_pointer": false}], )"
      R"("return_type": {"data_type": "double", "is_pointer": false}})";
  const std::string pointers =
      R"({"params": [{"data_type": "int", "is_pointer": true}], )"
      R"("return_type": {"data_type": "int", "is_pointer": false}})";
  const std::string apply =
      Request(kFixture, "apply",
              List({DeclaredCallback("d"), Param("int", "4")}), Return("int"));
  RunCases({Session(DeclareCallback("d", doubles) + apply, 0,
                    Response("<any>") +
                        ErrorDocument("parameter 1: callback 'd' is declared "
                                      "with another signature than this "
                                      "parameter's")),
            Session(DeclareCallback("d", pointers) + apply, 0,
                    Response("<any>") +
                        ErrorDocument("parameter 1: callback 'd' is declared "
                                      "with another signature than this "
                                      "parameter's"))});
}

// A return when every waiting callback has its own is an error document;
// the callback keeps the first.
TEST(EndToEndThreadsTest, ASurplusReturn) {
  SKIP_UNDER_EMULATION();
  LiveSession session;
  StartTicking(session, "start_timer", 10);
  EXPECT_EQ(session.Read(), TickLine(10));
  // A request first, which the session's thread takes: the returns may
  // then come to it while the callback waits to go on.
  session.Send("{\"layout\": \"int\"}\n{\"return\": 1}\n{\"return\": 2}\n");
  EXPECT_EQ(session.Read(), Response("{\"size\": 4, \"align\": 4}"));
  std::string refused = session.Read();
  EXPECT_TRUE(refused ==
                  ErrorDocument("a return, but no callback waits for one") ||
              refused == ErrorDocument("return: every callback that waits "
                                       "has its return"))
      << refused;
  EXPECT_EQ(session.Ask(Request(kFixture, "timer_result", "[]", Return("int"))),
            Response("1"));
}

// A thread of its own stack size serves requests inside its callback
// under that stack's guard, however the process's limit differs.
TEST(EndToEndThreadsTest, RequestsOnAThreadOfItsOwnStackSize) {
  SKIP_UNDER_EMULATION();
  for (const char* kib : {"256", "2048", "65536"}) {
    SCOPED_TRACE(kib);
    LiveSession session;
    session.Send(Request(kFixture, "call_on_stack_of",
                         List({IntCallback("f"), Param("int", kib)}),
                         Return("int")));
    EXPECT_EQ(session.Read(), CallbackLine("f", "[1]"));
    EXPECT_EQ(session.Ask(kCountCall), Response("1"));
    session.Send("{\"return\": 5}\n");
    EXPECT_EQ(session.Read(), Response("5"));
  }
}

// A callback's values of records are read and written a frame a level: on a
// thread of a small stack, records nested too deep for it fail the request
// with an error document, never a crash; shallow ones are served there.
TEST(EndToEndThreadsTest, DeepRecordsOnASmallStack) {
  SKIP_UNDER_EMULATION();
  LiveSession session;
  // t0 is {int a}, each tN {tN-1 a; int b}: 64 levels at t63.
  EXPECT_EQ(session.Ask(R"({"declare": {"type": "t0", "data_type": )" +
                        Struct({FieldOf("a", "\"int\"")}) + "}}\n"),
            Response("\"t0\""));
  for (int n = 1; n < 64; ++n) {
    std::string name = std::string("t") + std::to_string(n);
    EXPECT_EQ(
        session.Ask(R"({"declare": {"type": ")" + name + R"(", "data_type": )" +
                    Struct({FieldOf("a", "\"t" + std::to_string(n - 1) + "\""),
                            FieldOf("b", "\"int\"")}) +
                    "}}\n"),
        Response("\"" + name + "\""));
  }
  std::string address = NumberAfter(
      session.Ask("{\"alloc\": {\"data_type\": \"t63\"}}\n"), "result");
  auto call_on_small_stack = [&](const std::string& type) {
    return Request(
        kFixture, "call_with_on_stack_of",
        List({R"({"data_type": {"function": {"params": [{"data_type": ")" +
                  type +
                  R"(", "is_pointer": true}], "return_type": {"data_type": )"
                  R"("int", "is_pointer": false}}}, "is_pointer": false, )"
                  R"("name": "f"})",
              Param("unsigned long", address), Param("int", "16")}),
        Return("int"));
  };
  EXPECT_EQ(session.Ask(call_on_small_stack("t2")),
            CallbackLine("f", R"([{"a": {"a": {"a": 0}, "b": 0}, "b": 0}])"));
  EXPECT_EQ(session.Ask("{\"return\": 5}\n"), Response("5"));
  EXPECT_EQ(session.Ask(call_on_small_stack("t63")),
            ErrorDocument("callback 'f': its records nest 64 levels, more "
                          "than the stack of the thread that called it has "
                          "room for"));
  EXPECT_EQ(session.Ask(kCountCall), Response("1"));
}

// A callback called on a thread of its own as its request ends, thousands
// of times, the thread counting to a growing number first so that its call
// lands before the answer, while the request ends and after; with a
// declared callback living, the session lets such a call in between
// requests too. Each call is served before the answer, or found answered
// and ends the session naming it, or waits until the session ends; it
// never reaches what was given back (the sanitizer build would say so on
// standard error).
TEST(EndToEndThreadsTest, ACallbackRacingTheEndOfItsRequest) {
  SKIP_UNDER_EMULATION();
  constexpr int kRuns = 1000;
  for (bool declared : {false, true}) {
    int served = 0, late = 0;
    for (int run = 0; run < kRuns; ++run) {
      Case c = Session(
          (declared ? DeclareCallback("kept", kIntFunction) : "") +
              Request(kFixture, "race_callback",
                      List({IntCallback("r"),
                            Param("long", std::to_string(run % 50 * 200))}),
                      Return("int")) +
              "{\"return\": 1}\n" + kCountCall,
          0, "<any>");
      Outcome o;
      ASSERT_TRUE(RunLibcall(c, &o));
      ASSERT_TRUE(o.status == 0 || o.status == 1) << o.status << o.err;
      if (o.status == 1) {
        ++late;
        ASSERT_EQ(o.err, ErrorDocument("callback 'r' was called after its "
                                       "request was answered"));
      } else {
        ASSERT_EQ(o.err, "");
        if (o.out.find("{\"callback\": \"r\"") != std::string::npos) {
          ++served;
        }
      }
    }
    // Which way each run went is the scheduler's: the figures say how the
    // race was run.
    std::printf("%s: served before the answer %d, late %d, of %d runs\n",
                declared ? "with a declared callback" : "alone", served, late,
                kRuns);
  }
}

}  // namespace
