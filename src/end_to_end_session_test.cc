// Sessions and their callbacks end to end: requests on standard input,
// answers on standard output, state kept from request to request.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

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
  const std::string misdirected = ErrorDocument(
      "cannot write the answer to standard output: the called code closed or "
      "replaced its descriptor");
  RunCases({
      Session(kCountCall +
                  Request(kMisbehaving, "replace_highest_descriptor", "[]",
                          Return("int")) +
                  kCountCall,
              1, Response("1"), "loading\n" + misdirected),
      Session(kCountCall +
                  Request(kMisbehaving, "close_from_3", "[]", Return("int")) +
                  kCountCall,
              1, Response("1"), "loading\n" + misdirected),
      // A forked child's exit writes nothing into the answers.
      Session(kCountCall +
                  Request(kMisbehaving, "fork_child_exits",
                          List({Param("int", "7")}), Return("int")) +
                  kCountCall,
              0, Response("1") + Response("7") + Response("2"), "loading\n"),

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

// A request refused before its call gives back the callbacks it made,
// which never reached native code: many refused requests of thousands of
// callback parameters hold no more than one does.
TEST(EndToEndTest, RefusedRequestsGiveBackTheirCallbacks) {
  std::string params = "[";
  for (int i = 0; i < 20000; ++i) {
    params += (i > 0 ? ", " : "") + IntCallback("f");
  }
  params += "]";
  const std::string refused = Request(kFixture, "do_nothing", params, "\"\"");
  const std::string peak_request =
      Request(kFixture, "peak_resident_kib", "[]", Return("long"));
  auto peak_after = [&](int requests) {
    Case c = Session("", 0, "<any>");
    c.env = {"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"};
    for (int i = 0; i < requests; ++i) c.input += refused;
    c.input += peak_request;
    Outcome o;
    EXPECT_TRUE(RunLibcall(c, &o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find("{\"error\": \"too many parameters: 20000 (at most "
                         "1024)\"}\n"),
              0u);
    return std::stol(NumberAfter(o.out.substr(o.out.rfind('{')), "result"));
  };
  long one = peak_after(1);
  long eight = peak_after(8);
  if (one < 0) GTEST_SKIP() << "no peak memory figure here";
  EXPECT_LT(eight, one + 4096)
      << "KiB after one refused request: " << one << ", after eight: " << eight;
}

// Session answers and callback lines stay ASCII as one-shot documents do:
// a DEL in a name is escaped, though nothing else in it needs escaping.
TEST(EndToEndTest, SessionLinesStayAscii) {
  const std::string del_callback =
      R"({"data_type": {"function": {"params": [{"data_type": "int", )"
      R"("is_pointer": false}], "return_type": {"data_type": "int", )"
      "\"is_pointer\": false}}}, \"is_pointer\": false, \"name\": \"f\x7f\"}";
  RunCases({Session(
      Request(kFixture, "add_and_store",
              List({Param("int", "6"), Param("int", "7"),
                    Out("int", "0", "\"a\x7f\"")}),
              Return("int")) +
          Request(kFixture, "apply", List({del_callback, Param("int", "5")}),
                  Return("int")) +
          "{\"return\": 6}\n",
      0,
      Response("42, \"out_params\": [{\"name\": \"a\\u007f\", "
               "\"data_type\": \"int\", \"value\": 13}]") +
          "{\"callback\": \"f\\u007f\", \"args\": [5]}\n" + Response("6"))});
}

TEST(EndToEndTest, CallbacksNeedASession) {
  RunCases({
      Fails(
          CallArgs(kFixture, "apply",
                   List({IntCallback("f"), Param("int", "5")}), Return("int")),
          "parameter 1: a callback needs a session"),
  });
}

// A session is strict: what it does not know (a misspelt member, a type
// name of no type) is an error document naming it and its place, never a
// different call, and the session goes on. Each faulty request here once
// answered something, or called the function another way.
TEST(EndToEndTest, SessionsRefuseWhatTheyDoNotKnow) {
  const std::string cos_zero = List({Param("double", "0")});
  const std::string int_param = R"({"data_type": "int", "is_pointer": false})";
  auto callback = [&](const std::string& function, const std::string& outer) {
    return R"({"data_type": {"function": )" + function + outer +
           R"(}, "is_pointer": false, "name": "f"})";
  };
  auto function = [&](const std::string& param, const std::string& more) {
    return R"({"params": [)" + param + R"(], "return_type": )" + int_param +
           more + "}";
  };
  const std::string field = R"({"name": "a", "data_type": "int")";
  // `object` with `member` added at its end.
  auto WithMember = [](std::string object, const std::string& member) {
    return object.insert(object.size() - 1, ", " + member);
  };
  const std::pair<std::string, std::string> cases[] = {
      {Request(kLibm, "cos", cos_zero, Return("doubel")),
       R"(return_type: unknown type \"doubel\")"},
      {Request(kLibc, "malloc", List({Param("unsigned long", "8")}),
               Return("void *")),
       R"(return_type: unknown type \"void *\")"},
      {Request(kLibc, "getenv", List({Param("char", "\"HOME\"")}),
               R"({"data_type": "char", "is_pointer": true, "is_txt": true})"),
       R"(return_type: unknown member \"is_txt\" (did you mean \"is_text\"?))"},
      {Request(kFixture, "add_and_store",
               List({Param("int", "1"), Param("int", "2"),
                     R"({"data_type": "int", "is_pointer": true, "value": 0, )"
                     R"("is_out": true})"}),
               Return("int")),
       R"(parameter 3: unknown member \"is_out\")"},
      {Request(kFixture, "do_nothing",
               List({R"({"data_type": {"struct": [)" + field +
                     R"(, "width": 3}]}, "is_pointer": true, "value": {}})"}),
               "\"\""),
       R"(parameter 1: struct field 'a': unknown member \"width\")"},
      {Request(kFixture, "do_nothing",
               List({R"({"data_type": {"struct": [)" + field +
                     R"(, "is_pointer": true}]}, "is_pointer": true, )"
                     R"("value": {}})"}),
               "\"\""),
       R"(parameter 1: struct field 'a': unknown member \"is_pointer\")"},
      {Request(kFixture, "apply",
               List({callback(function(R"({"data_type": "int", "is_poiner": )"
                                       R"(false})",
                                       ""),
                              ""),
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: callback 'f': parameter 1: unknown member )"
       R"(\"is_poiner\" (did you mean \"is_pointer\"?))"},
      {Request(kFixture, "apply",
               List({callback(function(int_param, R"(, "retrun_type": 1)"), ""),
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: function: unknown member \"retrun_type\" (did you )"
       R"(mean \"return_type\"?))"},
      {Request(kFixture, "apply",
               List({callback(function(int_param, ""), R"(, "abi": 1)"),
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: data_type: unknown member \"abi\")"},
      {Request(kFixture, "apply",
               List({callback(function(Return("doubel"), ""), ""),
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: callback 'f': parameter 1: unknown type \"doubel\")"},
      {R"({"lib_pth": "x", "func_name": "f", "params": [], "return_type": ""})"
       "\n",
       R"(request: unknown member \"lib_pth\" (did you mean \"lib_path\"?))"},
      {R"({"alloc": {"data_type": "int", "cout": 4}})"
       "\n",
       R"(alloc: unknown member \"cout\" (did you mean \"count\"?))"},
      {R"({"read": 8, "as": {"data_type": "char", "is_txt": true}})"
       "\n",
       R"(read: unknown member \"is_txt\" (did you mean \"is_text\"?))"},
      {R"({"free": 8, "as": {"data_type": "int"}})"
       "\n",
       R"(request: \"as\" is only for read and write)"},
      {R"({"alloc": {"data_type": "int"}, "value": 4})"
       "\n",
       R"(request: unknown member \"value\")"},
      // What means nothing for a callback: a count, errno on what it is
      // given, how to read a result on what it returns.
      {Request(kFixture, "apply",
               List({WithMember(callback(function(int_param, ""), ""),
                                R"("count": 2)"),
                     Param("int", "5")}),
               Return("int")),
       "parameter 1: a callback takes no count or encoding"},
      {Request(kFixture, "apply",
               List({callback(function(R"({"data_type": "int", )"
                                       R"("is_pointer": false, "errno": true})",
                                       ""),
                              ""),
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: callback 'f': parameter 1: unknown member \"errno\")"},
      {Request(kFixture, "apply",
               List({R"({"data_type": {"function": {"params": [)" + int_param +
                         R"(], "return_type": {"data_type": "char", )"
                         R"("is_pointer": true, "is_text": true}}}, )"
                         R"("is_pointer": false, "name": "f"})",
                     Param("int", "5")}),
               Return("int")),
       R"(parameter 1: callback 'f': return_type: unknown member )"
       R"(\"is_text\")"},
      // A return where no callback waits, and a misspelt one.
      {"{\"return\": 5}\n", "a return, but no callback waits for one"},
      {"{\"retrun\": 5}\n",
       R"(request: unknown member \"retrun\" (did you mean \"return\"?))"},
  };
  std::string requests, answers;
  int calls = 0;
  for (const auto& [request, message] : cases) {
    requests += request + kCountCall;
    answers += ErrorDocument(message) + Response(std::to_string(++calls));
  }
  // What a session does know: the names C headers give the table's types.
  requests +=
      Request(kLibc, "abs", List({Param("int32_t", "-5")}), Return("uint32_t"));
  answers += Response("5");
  RunCases({Session(requests, 0, answers)});
}

// A callback's line stays within an answer's limit however few its
// arguments: a name that alone would pass it is refused before the call.
TEST(EndToEndTest, ACallbacksNameLeavesItsLineWithinTheLimit) {
  std::string name;
  for (int i = 0; i < 11200000; ++i) name += "\xc3\xa9";  // Six bytes escaped.
  const std::string callback =
      R"({"data_type": {"function": {"params": [], "return_type": )"
      R"({"data_type": "int", "is_pointer": false}}}, "is_pointer": false, )"
      R"("name": ")" +
      name + "\"}";
  Case c = Session(
      Request(kFixture, "apply", List({callback, Param("int", "5")}),
              Return("int")) +
          kCountCall,
      0,
      ErrorDocument("parameter 1: a callback's name must leave its line "
                    "within 67108864 bytes") +
          Response("1"));
  c.env = {"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"};
  RunCases({c});
}

// Faults never pass silently and never hang: a return that does not
// convert and a line that is neither a request nor a return answer the
// request with an error document; the end of input and a call after the
// request was answered end the process.
TEST(EndToEndTest, CallbackFaults) {
  const std::string apply =
      Request(kFixture, "apply", List({IntCallback("f"), Param("int", "5")}),
              Return("int"));
  RunCases({
      Session(apply + "{\"return\": 50}\n", 0,
              CallbackLine("f", "[5]") + Response("50")),
      // A return holds its value alone.
      Session(apply + "{\"return\": 50, \"value\": 4}\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument(R"(callback 'f': return: unknown member )"
                                R"(\"value\")") +
                  Response("1")),
      Session(apply + "{\"return\": \"x\"}\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': cannot convert \\\"x\\\" to "
                                "int: an integer is required") +
                  Response("1")),
      // A return may fail its callback, with the host's text.
      Session(apply +
                  R"({"return": null, "error": "ValueError: no such key"})"
                  "\n" +
                  kCountCall,
              0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': ValueError: no such key") +
                  Response("1")),
      Session(apply + R"({"return": 5, "error": "x"})" + "\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': return: a return that fails "
                                "its callback holds null and the error's "
                                "text") +
                  Response("1")),
      Session(apply + "nonsense\n" + kCountCall, 0,
              CallbackLine("f", "[5]") +
                  ErrorDocument("callback 'f': the host sent a line that is "
                                "neither a request nor a return: request: "
                                "invalid JSON: unexpected character 'n' at "
                                "line 1, column 1 (char 0)") +
                  Response("1")),
      // A null pointer argument has no value to send the host.
      Session(Request(kFixture, "apply_null",
                      List({R"({"data_type": {"function": {"params": [)"
                            R"({"data_type": "int", "is_pointer": true}], )"
                            R"("return_type": {"data_type": "int", )"
                            R"("is_pointer": false}}}, "is_pointer": false, )"
                            R"("name": "p"})"}),
                      Return("int")),
              0,
              ErrorDocument("callback 'p': argument 1 is a null pointer, "
                            "which has no value to read")),
      // A null text has one: null.
      Session(Request(kFixture, "apply_null_text",
                      List({R"({"data_type": {"function": {"params": [)"
                            R"({"data_type": "char", "is_pointer": true, )"
                            R"("is_text": true}], "return_type": )"
                            R"({"data_type": "int", "is_pointer": false}}}, )"
                            R"("is_pointer": false, "name": "t"})"}),
                      Return("int")) +
                  "{\"return\": 3}\n",
              0, CallbackLine("t", "[null]") + Response("3")),
      // Faults in a callback's descriptions name the callback and their
      // own place in it.
      Session(Request(kFixture, "apply",
                      List({R"({"data_type": {"function": {"params": [)"
                            R"({"data_type": "int", "is_pointer": false, )"
                            R"("count": 2}], "return_type": ""}}, )"
                            R"("is_pointer": false, "name": "f"})",
                            Param("int", "5")}),
                      Return("int")) +
                  Request(kFixture, "apply",
                          List({R"({"data_type": {"function": {"params": [)"
                                R"({"data_type": "int"}], "return_type": )"
                                R"({"data_type": ["int"], "is_pointer": 0}}}, )"
                                R"("is_pointer": false, "name": "f"})",
                                Param("int", "5")}),
                          Return("int")) +
                  Request(kFixture, "apply",
                          List({Param("int", "5"),
                                R"({"data_type": {"function": {"params": [], )"
                                R"("return_type": {"data_type": ["int"], )"
                                R"("is_pointer": 0}}}, "is_pointer": false, )"
                                R"("name": "g"})"}),
                          Return("int")),
              0,
              ErrorDocument("parameter 1: callback 'f': parameter 1: count is "
                            "only for a pointer result of a type other than "
                            "void, without is_text") +
                  ErrorDocument("parameter 1: callback 'f': parameter 1: "
                                "'is_pointer'") +
                  ErrorDocument("parameter 2: callback 'g': return_type: "
                                "data_type must be a type name, not an "
                                "array")),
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
      // A forked child cannot reach the host: it ends with status 1,
      // writing nothing, and the session goes on.
      Session(Request(kFixture, "call_in_child", List({IntCallback("c")}),
                      Return("int")) +
                  kCountCall,
              0, Response("1") + Response("1")),
  });
}

// A child that called code forks and whose call returns into the program
// (fork itself, called by the host) ends at once, reading no request and
// writing nothing: each request, one-shot or in a session, is answered
// once, by the process the host started.
TEST(EndToEndTest, AForkedChildNeverAnswers) {
  const std::vector<Case> cases = {
      {CallArgs(kLibc, "fork", "[]", Return("int")), 0, "", ""},
      Session("{\"tag\": 1, " +
                  Request(kLibc, "fork", "[]", Return("int")).substr(1) +
                  "{\"tag\": 2, \"layout\": \"int\"}\n" + kCountCall,
              0, ""),
  };
  const std::vector<std::vector<std::string>> answers = {
      {"{\"result\": "},
      {"{\"tag\": 1, \"result\": ",
       "{\"tag\": 2, \"result\": {\"size\": 4, \"align\": 4}}",
       "{\"result\": 1}"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    // Read from a pipe to its end: what any child wrote, however late.
    Case c = cases[i];
    c.stdout_to = Stdout::kNonBlockingPipe;
    Outcome o;
    ASSERT_TRUE(RunLibcall(c, &o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    std::vector<std::string> lines;
    for (size_t at = 0; at < o.out.size();) {
      size_t end = o.out.find('\n', at);
      lines.push_back(o.out.substr(at, end - at));
      at = end == std::string::npos ? o.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), answers[i].size()) << o.out;
    for (size_t j = 0; j < lines.size(); ++j) {
      EXPECT_EQ(lines[j].rfind(answers[i][j], 0), 0u) << lines[j];
    }
    // The parent's fork answers the child's id, never 0.
    EXPECT_NE(lines[0], answers[i][0] + "0}");
  }
}

// A callback that native code kept and calls after its request was
// answered is named, however many callbacks came after it, and never
// reaches the callback of the request that is being served.
TEST(EndToEndTest, LateCallbacksNeverReachLiveOnes) {
  const std::string apply =
      Request(kFixture, "apply", List({IntCallback("f"), Param("int", "5")}),
              Return("int")) +
      "{\"return\": 5}\n";
  std::string many_applies;
  std::string many_answers;
  for (int i = 0; i < 1024; ++i) {
    many_applies += apply;
    many_answers += CallbackLine("f", "[5]") + Response("5");
  }
  auto keep = [](const std::string& name) {
    return Request(kFixture, "keep_callback", List({IntCallback(name)}),
                   Return("int"));
  };
  auto call_kept = [](int index) {
    return Request(
        kFixture, "call_kept_beside",
        List({IntCallback("live"), Param("int", std::to_string(index))}),
        Return("int"));
  };
  auto late = [](const std::string& name) {
    return ErrorDocument("callback '" + name +
                         "' was called after its request was answered");
  };
  RunCases({
      Session(keep("first") + keep("second") + call_kept(0), 1,
              Response("1") + Response("2"), late("first")),
      // Past a thousand answered callbacks, whose closures a shorter memory
      // would have freed for the live one to reuse.
      Session(keep("first") + many_applies + call_kept(0), 1,
              Response("1") + many_answers, late("first")),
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

// Answers every callback of `apply` with `apply` again until a request is
// refused, then returns 0 all the way up; gives the refusal and how deep
// the nesting went.
void DescendUntilRefused(LiveSession& session, const std::string& apply,
                         std::string* refusal, int* deepest) {
  session.Send(apply);
  int nested = 0;  // Requests sent from inside callbacks, not answered.
  *deepest = 0;
  refusal->clear();
  for (;;) {
    std::string line = session.Read();
    if (line.rfind("{\"callback\": ", 0) == 0) {
      if (refusal->empty()) {
        session.Send(apply);
        *deepest = std::max(*deepest, ++nested);
      } else {
        session.Send(ReturnLine(0));
      }
      continue;
    }
    if (line.rfind("{\"error\": ", 0) == 0) *refusal = line;
    if (nested == 0) {
      EXPECT_EQ(line, Response("0"));
      return;
    }
    --nested;
    session.Send(ReturnLine(0));
  }
}

const std::string kApplyAgain =
    Request(kFixture, "apply", List({IntCallback("f"), Param("int", "1")}),
            Return("int"));

// A host that answers every callback with a request that calls back again
// is refused, by an error document, once the nesting would leave the stack
// too little room; the session goes on, and the memory of the levels is
// given back once they unwind.
TEST(EndToEndTest, NestingStopsBeforeTheStackEnds) {
  LiveSession session;
  const std::string in_use =
      Request(kFixture, "malloc_in_use", "[]", Return("long"));
  auto bytes_in_use = [&] {
    return std::stol(NumberAfter(session.Ask(in_use), "result"));
  };
  // Twice: the second descent must find what the first one held given back.
  long before = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) before = bytes_in_use();
    std::string refusal;
    int deepest;
    DescendUntilRefused(session, kApplyAgain, &refusal, &deepest);
    EXPECT_TRUE(Matches(ErrorDocument("a request " + std::to_string(deepest) +
                                      " callbacks deep would leave the stack "
                                      "too little room (its limit is <any> "
                                      "bytes)"),
                        refusal))
        << refusal;
    EXPECT_GT(deepest, 50);
  }
  long after = bytes_in_use();
  EXPECT_EQ(session.Ask(kCountCall), Response("1"));
  if (before < 0) GTEST_SKIP() << "no figure of the memory in use here";
  EXPECT_LT(after, before + (1 << 20))
      << "bytes in use before the second descent: " << before
      << ", after it: " << after;
}

// The stack's limit is taken as it is, small ones too: the nesting stops
// with the error document, never a crash, and names that limit; a stack of
// 512 KiB or less nests nothing.
TEST(EndToEndTest, NestingStopsWithinASmallStack) {
  if (UnderEmulator()) {
    GTEST_SKIP() << "skipped: the emulator gives the program a stack limit "
                    "of its own, whatever is set";
  }
  for (size_t limit :
       {size_t{256} << 10, size_t{512} << 10, size_t{768} << 10}) {
    SCOPED_TRACE(limit);
    LiveSession session({}, limit);
    std::string refusal;
    int deepest;
    DescendUntilRefused(session, kApplyAgain, &refusal, &deepest);
    EXPECT_EQ(refusal,
              ErrorDocument("a request " + std::to_string(deepest) +
                            " callbacks deep would leave the stack too little "
                            "room (its limit is " +
                            std::to_string(limit) + " bytes)"));
    if (limit <= size_t{512} << 10) {
      EXPECT_EQ(deepest, 1);
    } else {
      // About 110 levels, fewer under a sanitizer's larger frames.
      EXPECT_GT(deepest, 10);
    }
    EXPECT_EQ(session.Ask(kCountCall), Response("1"));
  }
}

// Reading a deeply nested line goes down the stack a frame a level: in a
// small stack it is refused as too deep, by an error document, never a
// crash, at the top of a run and inside a callback alike.
TEST(EndToEndTest, DeepTextInASmallStackIsRefused) {
  if (UnderEmulator()) {
    GTEST_SKIP() << "skipped: the emulator gives the program a stack limit "
                    "of its own, whatever is set";
  }
  const std::string deep = std::string(998, '[') + std::string(998, ']');
  const std::string too_deep =
      "arrays and objects nested deeper than the stack has room for at line "
      "1, column <any>";
  Case one_shot = Fails(CallArgs(kFixture, "do_nothing", deep, ""),
                        "params: invalid JSON: " + too_deep);
  one_shot.stack_limit = size_t{128} << 10;
  RunCases({one_shot});
  LiveSession session({}, size_t{256} << 10);
  EXPECT_EQ(session.Ask(kApplyAgain), CallbackLine("f", "[1]"));
  // The callback waiting for its return is given a line it cannot read.
  EXPECT_TRUE(Matches(ErrorDocument("callback 'f': the host sent a line that "
                                    "is neither a request nor a return: "
                                    "request: invalid JSON: " +
                                    too_deep),
                      session.Ask("{\"x\": " + deep + "}\n")));
  EXPECT_EQ(session.Ask(kCountCall), Response("1"));
}

// Named types chain records without nesting their text: thousands of them
// each holding the one before would nest as deep, and everything that
// walks such a record goes down the stack a frame a level. Records nest at
// most 64 levels, the 64th named type and any holding it refused, however
// small the stack.
TEST(EndToEndTest, NamedTypesNestAtMost64Records) {
  std::string requests =
      R"({"declare": {"type": "t0", "data_type": {"struct": [{"name": "a", "data_type": "int"}]}}})"
      "\n";
  for (int n = 1; n < 4095; ++n) {
    requests += R"({"declare": {"type": "t)" + std::to_string(n) +
                R"(", "data_type": {"struct": [{"name": "a", "data_type": "t)" +
                std::to_string(n - 1) + R"("}]}}})" + "\n";
  }
  requests += "{\"layout\": \"t63\"}\n{\"layout\": \"t4094\"}\n";
  Case c =
      Session(requests, 0,
              "<any>" + Response("\"t63\"") +
                  ErrorDocument("declare: records nest deeper than 64 "
                                "levels") +
                  "<any>" +
                  Response("{\"size\": 4, \"align\": 4, \"fields\": [<any>]}") +
                  ErrorDocument("layout: unknown type "
                                "\\\"t4094\\\""));
  c.stack_limit = size_t{1} << 20;
  RunCases({c});
}

// Arguments passed by value are copied onto the stack to be passed: a call
// whose copies the stack has no room for is refused before it is made,
// where it crashed, and a session goes on.
TEST(EndToEndTest, ArgumentsByValueTheStackHasNoRoomFor) {
  // 512 KiB each.
  const std::string big =
      R"({"data_type": {"struct": [{"name": "d", "data_type": "double", )"
      R"("count": 65536}]}, "is_pointer": false, "value": {}})";
  auto params = [&](int count) {
    std::vector<std::string> items(count, big);
    std::string list = "[";
    for (const std::string& item : items) {
      list += (list.size() > 1 ? ", " : "") + item;
    }
    return list + "]";
  };
  constexpr size_t kLimit = size_t{8} << 20;
  const std::string refusal = ErrorDocument(
      "the arguments passed by value take 4194304 bytes, which with the "
      "copies made to pass them would leave the stack too little room (its "
      "limit is " +
      std::to_string(kLimit) + " bytes)");
  std::vector<Case> cases = {
      Fails(CallArgs(kFixture, "do_nothing", params(8), ""), ""),
      Ok(CallArgs(kFixture, "do_nothing", params(4), ""), "null"),
      Session(Request(kFixture, "do_nothing", params(8), "\"\"") +
                  Request(kFixture, "do_nothing", params(4), "\"\"") +
                  kCountCall,
              0, refusal + Response("null") + Response("1")),
  };
  cases[0].err = refusal;
  for (Case& c : cases) c.stack_limit = kLimit;
  RunCases(cases);
}

// What the stack holds above the run's first frame (the environment, the
// arguments) counts too: a call whose by-value arguments would leave a
// library less than the reserve once the environment is counted is
// refused, never made to crash in it.
TEST(EndToEndTest, TheEnvironmentCountsAgainstTheStack) {
  auto big = [](int doubles) {
    return R"(, {"data_type": {"struct": [{"name": "d", "data_type": )"
           R"("double", "count": )" +
           std::to_string(doubles) +
           R"(}]}, "is_pointer": false, "value": {}})";
  };
  // 1.9 MB of the 2 MiB reserve used by the function itself, after
  // 3,144,640 bytes of structures passed by value.
  std::string params = "[" + Param("long", "1900000");
  for (int i = 0; i < 5; ++i) params += big(65536);
  params += big(65400) + "]";
  Case c = Ok(CallArgs(kFixture, "use_stack", params, Return("long")), "2");
  c.stack_limit = size_t{8} << 20;
  for (int i = 0; i < 3; ++i) {
    c.env.push_back("LIBCALL_PADDING_" + std::to_string(i) + "=" +
                    std::string(100000, 'p'));
  }
  Outcome o;
  ASSERT_TRUE(RunLibcall(c, &o));
  // Made and answered, or refused; never a crash.
  if (o.status == 0) {
    EXPECT_EQ(o.out, Response("2"));
  } else {
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Matches(ErrorDocument("the arguments passed by value take "
                                      "<any> bytes, which with the copies "
                                      "made to pass them would leave the "
                                      "stack too little room (its limit is "
                                      "8388608 bytes)"),
                        o.err))
        << o.err;
  }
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
