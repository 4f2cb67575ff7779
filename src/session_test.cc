#include "session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

using namespace test_json;

// A request line for `func_name` of the fixture library.
std::string Request(const std::string& lib_path, const std::string& func_name,
                    const std::string& params, const std::string& return_type) {
  return R"({"lib_path": ")" + lib_path + R"(", "func_name": ")" + func_name +
         R"(", "params": )" + params + R"(, "return_type": )" + return_type +
         "}";
}

std::string Fixture(const std::string& func_name, const std::string& params,
                    const std::string& return_type) {
  return Request(FIXTURE_LIBRARY, func_name, params, return_type);
}

std::string ErrorLine(const std::string& message) {
  return "{\"error\": \"" + message + "\"}\n";
}

class FailingOutput : public Output {
 public:
  bool Write(std::string_view) override { return false; }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunSessionOn(std::string input, Output* out = nullptr) {
  StringOutput answers, errors;
  StringInput in(std::move(input), 65536);
  Channels channels{out != nullptr ? *out : answers, errors, in};
  int status = RunSession(channels);
  return {status, answers.text(), errors.text()};
}

// Every line gets one answer, in order, and a request that fails is
// answered by its error document while the session goes on.
TEST(SessionTest, OneAnswerALineInOrder) {
  const std::string int_result = Return("int");
  const std::string id_request =
      Fixture("id_int", List({Param("int", "-5")}), int_result);
  const std::string input =
      id_request + "\n" +
      // An empty line and lines that are no request.
      "\n" + "x\n" + "[1]\n" +
      // Members missing, of the wrong kind, or at fault as in a one-shot
      // run, in the same order.
      "{}\n" + R"({"lib_path": "x", "func_name": "f", "return_type": ""})" +
      "\n" + R"({"lib_path": 5, "func_name": "f", "params": [], )" +
      R"("return_type": ""})" + "\n" +
      Request("/nonexistent/lib.so", "f", "5", "5") + "\n" +
      Fixture("no_such_function", "5", "5") + "\n" +
      Fixture("id_int", "{}", "[]") + "\n" + Fixture("id_int", "{}", "\"\"") +
      "\n" + Fixture("ptr_null", "[]", Return("int", true)) + "\n" +
      // Extension members mean the same in a session.
      Fixture("scale",
              List({Counted("double", "2", "[1, 2]", "\"v\""),
                    Param("int", "2"), Param("double", "0.5")}),
              "\"\"") +
      "\n" +
      // A member the session does not know is refused, not ignored.
      R"({"lib_pth": 1, )" + id_request.substr(1) + "\n" +
      // The last line needs no LF.
      id_request;
  Outcome o = RunSessionOn(input);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  std::vector<std::string> answers;
  for (size_t start = 0; start < o.out.size();) {
    size_t end = o.out.find('\n', start);
    answers.push_back(o.out.substr(start, end + 1 - start));
    start = end + 1;
  }
  const std::string cannot_open = "{\"error\": \"cannot open library '";
  ASSERT_EQ(answers.size(), 15u) << o.out;
  EXPECT_EQ(answers[0], "{\"result\": -5}\n");
  EXPECT_EQ(answers[1],
            ErrorLine("request: invalid JSON: expected a JSON value, found "
                      "end of text at line 1, column 1 (char 0)"));
  EXPECT_EQ(answers[2],
            ErrorLine("request: invalid JSON: unexpected character 'x' at "
                      "line 1, column 1 (char 0)"));
  const std::string not_a_request = ErrorLine(
      "a request must be an object with lib_path, func_name, params and "
      "return_type");
  EXPECT_EQ(answers[3], not_a_request);
  EXPECT_EQ(answers[4], ErrorLine("'lib_path'"));
  EXPECT_EQ(answers[5], ErrorLine("'params'"));
  EXPECT_EQ(answers[6], ErrorLine("lib_path must be a string"));
  EXPECT_EQ(answers[7].substr(0, cannot_open.size()), cannot_open);
  EXPECT_NE(answers[8].find("no_such_function"), std::string::npos);
  EXPECT_EQ(answers[9],
            ErrorLine("return_type must be an object with data_type and "
                      "is_pointer"));
  EXPECT_EQ(answers[10], ErrorLine("params must be a list of parameter "
                                   "objects"));
  EXPECT_EQ(answers[11], ErrorLine("the function returned a null pointer"));
  EXPECT_EQ(answers[12],
            "{\"result\": null, \"out_params\": [{\"name\": \"v\", "
            "\"data_type\": \"double\", \"value\": [0.5, 1.0]}]}\n");
  EXPECT_EQ(answers[13], ErrorLine(R"(request: unknown member \"lib_pth\" )"
                                   R"((did you mean \"lib_path\"?))"));
  EXPECT_EQ(answers[14], "{\"result\": -5}\n");
}

// What a session keeps of a description is found again by the
// description's whole text: a changed one is never answered by what an
// earlier one decoded to, however alike the two are.
TEST(SessionTest, DescriptionsRepeatedAndChanged) {
  const std::string mixed =
      Struct({FieldOf("i", R"("int")"), FieldOf("d", R"("double")")});
  const std::string renamed =
      Struct({FieldOf("n", R"("int")"), FieldOf("x", R"("double")")});
  const std::string mixed_value =
      List({Object({{"data_type", mixed},
                    {"is_pointer", "false"},
                    {"value", R"({"i": 1, "d": 2})"}})});
  auto id = [](const std::string& return_type) {
    return Fixture("id_int", List({Param("int", "-5")}), return_type) + "\n";
  };
  auto squares = [](int n, int count) {
    return Fixture("squares", List({Param("int", std::to_string(n))}),
                   R"({"data_type": "int", "is_pointer": true, "count": )" +
                       std::to_string(count) + "}") +
           "\n";
  };
  auto next = [&](const std::string& return_type) {
    return Fixture(
               "mixed_next", mixed_value,
               Object({{"data_type", return_type}, {"is_pointer", "false"}})) +
           "\n";
  };
  const struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {id(Return("int")), "{\"result\": -5}\n"},
      {id(Return("int")), "{\"result\": -5}\n"},
      {id(Return("unsigned char")), "{\"result\": 251}\n"},
      {id(Return("int")), "{\"result\": -5}\n"},
      {id(R"({"data_type": "int", "is_pointer": false, "errno": true})"),
       "{\"result\": -5, \"errno\": 0}\n"},
      {id(Return("int")), "{\"result\": -5}\n"},
      {squares(3, 3), "{\"result\": [0, 1, 4]}\n"},
      {squares(3, 3), "{\"result\": [0, 1, 4]}\n"},
      {squares(4, 4), "{\"result\": [0, 1, 4, 9]}\n"},
      {squares(3, 2), "{\"result\": [0, 1]}\n"},
      // A structure: built for its first request, kept from its second.
      {next(mixed), "{\"result\": {\"i\": 2, \"d\": 4.0}}\n"},
      {next(mixed), "{\"result\": {\"i\": 2, \"d\": 4.0}}\n"},
      {next(mixed), "{\"result\": {\"i\": 2, \"d\": 4.0}}\n"},
      {next(renamed), "{\"result\": {\"n\": 2, \"x\": 4.0}}\n"},
      {next(renamed), "{\"result\": {\"n\": 2, \"x\": 4.0}}\n"},
      {next(mixed), "{\"result\": {\"i\": 2, \"d\": 4.0}}\n"},
  };
  std::string input, expected;
  for (const Case& c : cases) {
    input += c.line;
    expected += c.answer;
  }
  Outcome o = RunSessionOn(input);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, expected);
}

// Paths and names reach the loader as bytes: U+DC80..U+DCFF stand for the
// bytes 0x80..0xFF, and what cannot be a name is refused.
TEST(SessionTest, NamesAsBytes) {
  const std::string input =
      Request(R"(/nonexistent/\udcff)", "f", "[]", "\"\"") + "\n" +
      Request(R"(/nonexistent/\ud800)", "f", "[]", "\"\"") + "\n" +
      Request(R"(/nonexistent/a\u0000b)", "f", "[]", "\"\"") + "\n" +
      Fixture(R"(id_int\u0000x)", "[]", "\"\"") + "\n";
  Outcome o = RunSessionOn(input);
  EXPECT_EQ(o.status, 0);
  const std::string replaced =
      "{\"error\": \"cannot open library '/nonexistent/\\ufffd': ";
  EXPECT_EQ(o.out.substr(0, replaced.size()), replaced);
  EXPECT_NE(o.out.find(ErrorLine(
                "lib_path holds a lone surrogate, which stands for no byte")),
            std::string::npos);
  EXPECT_NE(o.out.find(ErrorLine("lib_path holds a NUL character")),
            std::string::npos);
  EXPECT_TRUE(o.out.ends_with(ErrorLine("func_name holds a NUL character")));
}

// A char text in a session keeps every byte as text buffers do: U+DC80..
// U+DCFF stand for the bytes 0x80..0xFF (a one-shot run keeps the
// contract, which refuses them), and another lone surrogate is refused.
TEST(SessionTest, TextsAsBytes) {
  const std::string result = Return("unsigned long long");
  const std::string input =
      Fixture("text_bytes", List({Param("char", R"("a\udcff\udc80")")}),
              result) +
      "\n" +
      Fixture("text_bytes", List({Param("char", R"("\u00e9")")}), result) +
      "\n" +
      Fixture("text_bytes", List({Param("char", R"("\udc7f")")}), result) +
      "\n";
  Outcome o = RunSessionOn(input);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"result\": " + std::to_string(0x61FF80) + "}\n" +
                       "{\"result\": " + std::to_string(0xC3A9) + "}\n" +
                       ErrorLine("parameter 1: a char text holds a lone "
                                 "surrogate, which stands for no byte"));
}

TEST(SessionTest, OverLongLineIsAnsweredAndSkipped) {
  const std::string call =
      Fixture("id_int", List({Param("int", "7")}), Return("int")) + "\n";
  // A text argument that makes the line one byte too long, built in place:
  // copies of 64 MiB cost seconds of page faults on a small machine.
  const std::string head =
      Fixture("id_int", List({Param("char", "\"")}), Return("int"));
  const size_t quote = head.find("\"\"") + 1;
  std::string input;
  input.reserve(2 * call.size() + kMaxRequestLine + 2);
  input.append(call).append(head, 0, quote);
  input.append(kMaxRequestLine + 1 - head.size(), 'x');
  input.append(head, quote).append("\n").append(call);
  Outcome o = RunSessionOn(std::move(input));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"result\": 7}\n" +
                       ErrorLine("the request line is longer than 67108864 "
                                 "bytes") +
                       "{\"result\": 7}\n");
}

// A host that has gone away ends the session: status 1, and the error
// document on standard error.
TEST(SessionTest, UndeliverableAnswerEndsTheSession) {
  FailingOutput out;
  Outcome o = RunSessionOn(
      Fixture("id_int", List({Param("int", "7")}), Return("int")) + "\n", &out);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, ErrorLine("cannot write the answer to standard output"));
}

TEST(SessionTest, EndOfInputEndsTheSession) {
  Outcome o = RunSessionOn("");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

}  // namespace
