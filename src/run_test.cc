/*
 * Drives RunMain from an argument list to the exit status and the captured channels, so one run
 * covers option reading, JSON parsing, conversion, the native call and the written answer. Each
 * test is a table of cases and a loop that builds new channels for every run, so no output carries
 * over. The first table checks ordinary outcomes, the second an output that refuses writes, and
 * the third oversized or malformed parameters, whose answers are also parsed back.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "json_reader.h"
#include "test_helpers.h"

namespace {

// Only Write is overridden. That is enough for both paths: a response fails on Confirm or Write,
// and help looks at Write alone.
class FailingOutput : public Output {
 public:
  bool Write(std::string_view) override { return false; }
};

// The arguments are views, so their texts must outlive the case, as literals do. An empty out or
// err demands that the channel stayed silent.
struct Case {
  std::vector<std::string_view> args;
  int status;
  std::string out;  // Exact, or a prefix when it ends in "...".
  std::string err;
};

TEST(RunTest, StatusAndDocuments) {
  const std::string usage =
      "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
      "--params PARAMS --return_type RETURN_TYPE\n";
  // In the second row the empty return type means void and is not parsed, so the fault is in
  // params: valid JSON, but no array. The third row leaves the option out altogether, which is a
  // usage error with status 2 instead of 1. In the last, -h wins although required options are
  // missing.
  const Case cases[] = {
      {{"--lib_path", SYSTEM_LIBM, "--func_name", "cos", "--params",
        R"([{"data_type": "double", "is_pointer": false, "value": 0}])",
        "--return_type", R"({"data_type": "double", "is_pointer": false})"},
       0,
       "{\"result\": 1.0}\n",
       ""},
      {{"--lib_path", SYSTEM_LIBM, "--func_name", "cos", "--params", "{}",
        "--return_type", ""},
       1,
       "",
       "{\"error\": \"params must be a list of parameter objects\"}\n"},
      {{"--lib_path", SYSTEM_LIBM, "--func_name", "cos", "--params", "[]"},
       2,
       "",
       usage + "libcall: error: the following arguments are required: "
               "--return_type\n"},
      {{"--params", "[]", "-h"}, 0, usage + "...", ""},
  };
  for (const Case& c : cases) {
    StringOutput out, err;
    StringInput in("");
    Channels channels{out, err, in};
    EXPECT_EQ(RunMain(c.args, channels), c.status);
    // The three dots are only a marker and are cut off before comparing, so the help need only
    // begin with the usage text. An output shorter than the prefix still fails, as its substr is
    // shorter too.
    if (c.out.ends_with("...")) {
      EXPECT_EQ(out.text().substr(0, c.out.size() - 3),
                c.out.substr(0, c.out.size() - 3));
    } else {
      EXPECT_EQ(out.text(), c.out);
    }
    EXPECT_EQ(err.text(), c.err);
  }
}

// Status 0 promises a delivered document, so a failed write is status 1.
TEST(RunTest, UndeliveredOutputIsStatusOne) {
  // The first case gets as far as the call and fails when RunOnce writes the response; the second
  // fails in the help branch, before any call. Both report on the error channel, which still
  // works.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"--lib_path", SYSTEM_LIBM, "--func_name", "cos", "--params", "[]",
        "--return_type", ""},
       "{\"error\": \"cannot write the response to standard output\"}\n"},
      {{"--help"},
       "{\"error\": \"cannot write the help to standard output\"}\n"},
  };
  for (const auto& [args, error] : cases) {
    FailingOutput out;
    StringOutput err;
    StringInput in("");
    Channels channels{out, err, in};
    EXPECT_EQ(RunMain(args, channels), 1);
    EXPECT_EQ(err.text(), error);
  }
}

// Inputs built to break a reader or a writer. Each must end in status 0 or
// 1 with one line that reads back as a JSON document.
struct HostileCase {
  // Names the case in the trace of a failed check.
  std::string what;
  std::string params;
  std::string return_type;
  int status;
  std::string start;  // What the document begins with.
};

// Reserves the whole length first, so that 100,000 appends do not regrow the string.
std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// An out-parameter object with `name_json` as its name.
std::string Out(const std::string& name_json) {
  // The name is JSON text, not a plain string: callers add the quotes themselves, so a case can
  // also use an array or a bare number as the name.
  return test_json::Out("int", "7", name_json);
}

TEST(RunTest, HostileInputsEndInADocument) {
  const std::string big_string(128 * 1024, 'x');
  // A 9 and 99,999 zeros, far above the largest double, about 1.8e308.
  const std::string big_digits = "9" + std::string(99999, '0');
  // Over a million bytes of names in one request, all echoed in the response; the index at the end
  // keeps them distinct.
  std::string many_outputs;
  for (int i = 0; i < 1024; ++i) {
    if (i > 0) many_outputs += ", ";
    many_outputs +=
        Out("\"" + std::string(1000, 'n') + std::to_string(i) + "\"");
  }
  // The arrays nested in a name are never closed, so the depth fault must come before the reader
  // misses their ends. The integer's expected 0 agrees with its low 32 bits, as 9 times 10 to the
  // 99,999th is divisible by 2 to the 32nd. The invalid UTF-8 row names byte 0x28 but gives offset
  // 2, where the sequence starts with 0xC3. A NUL in a return type name still gives status 0,
  // unlike one in a parameter's type, and the row leaves the result's value open.
  const HostileCase cases[] = {
      {"100,000 nested arrays", Repeat("[", 100000) + Repeat("]", 100000), "",
       1,
       "{\"error\": \"params: invalid JSON: arrays and objects nested deeper "
       "than 1000"},
      {"100,000 nested arrays in a name", "[" + Out(Repeat("[", 100000)) + "]",
       "", 1, "{\"error\": \"params: invalid JSON: arrays and objects nested"},
      // The response nests the name three levels deeper than the request
      // does: 997 levels keep it within what the reader takes back.
      {"a name nested deeply",
       "[" + Out(Repeat("[", 997) + Repeat("]", 997)) + "]", "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": [[[["},
      {"a 128 KiB text argument",
       R"([{"data_type": "char", "is_pointer": false, "value": ")" +
           big_string + "\"}]",
       "", 0, "{\"result\": null}"},
      {"a 128 KiB name", "[" + Out("\"" + big_string + "\"") + "]", "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": \"xxxx"},
      {"a 128 KiB type name",
       R"([{"data_type": ")" + big_string +
           R"(", "is_pointer": false, "value": 1}])",
       "", 1, "{\"error\": \"Unsupported parameter type: xxxx"},
      {"a 100,000-digit integer value",
       R"([{"data_type": "int", "is_pointer": true, "value": )" + big_digits +
           R"(, "is_in": false}])",
       "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": \"\", \"data_type\": "
       "\"int\", \"value\": 0}]}"},
      {"a 100,000-digit integer as a double",
       R"([{"data_type": "double", "is_pointer": false, "value": )" +
           big_digits + "}]",
       "", 1, "{\"error\": \"parameter 1: cannot convert 9000000000"},
      {"a 100,000-digit name", "[" + Out("-" + big_digits) + "]", "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": -9000000000"},
      {"1024 outputs with long names", "[" + many_outputs + "]", "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": \"nnnn"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "", 1,
       "{\"error\": \"params: invalid JSON: invalid UTF-8 byte 0x28 at line 1, "
       "column 3 (char 2)\"}"},
      {"invalid UTF-8 in the return type", "[]", "\"\xFF\"", 1,
       "{\"error\": \"return_type: invalid JSON: invalid UTF-8 byte 0xff"},
      {"NUL in every kind of string",
       R"([{"data_type": "char", "is_pointer": false, "value": "a\u0000b", "\u0000": 1},)" +
           Out("\"n\\u0000\"") + "]",
       "", 0, "{\"result\": null, \"out_params\": [{\"name\": \"n\\u0000\""},
      {"NUL in a type name",
       R"([{"data_type": "in\u0000t", "is_pointer": false, "value": 1}])", "",
       1, "{\"error\": \"Unsupported parameter type: in\\u0000t\"}"},
      {"NUL in a return type name", "[]",
       R"({"data_type": "in\u0000t", "is_pointer": false})", 0,
       "{\"result\": "},
      {"huge and tiny exponents",
       R"([{"data_type": "double", "is_pointer": true, "value": 1e999999999999999999, "is_in": false},)"
       R"( {"data_type": "float", "is_pointer": true, "value": -1e-999999999999999999, "is_in": false}])",
       "", 0,
       "{\"result\": null, \"out_params\": [{\"name\": \"\", \"data_type\": "
       "\"double\", "
       "\"value\": Infinity}, {\"name\": \"\", \"data_type\": \"float\", "
       "\"value\": -0.0}]}"},
      {"a huge exponent for an integer type",
       R"([{"data_type": "int", "is_pointer": false, "value": 1e999999999999999999}])",
       "", 1,
       "{\"error\": \"parameter 1: cannot convert Infinity to int: an "
       "integer is required\"}"},
      {"128 KiB of blanks around nothing", "[" + Repeat(" \t\r\n", 32768) + "]",
       "", 0, "{\"result\": null}"},
      {"128 KiB of separate values", Repeat("1 ", 65536), "", 1,
       "{\"error\": \"params: invalid JSON: unexpected text after the JSON "
       "value at line 1, "
       "column 3 (char 2)\"}"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept as named strings because args holds only views: a temporary built inside the list would
    // be gone before RunMain reads it.
    const std::string params = "--params=" + c.params;
    const std::string return_type = "--return_type=" + c.return_type;
    const std::vector<std::string_view> args = {"--lib_path",  FIXTURE_LIBRARY,
                                                "--func_name", "fuzz_sink",
                                                params,        return_type};
    StringOutput out, err;
    StringInput in("");
    Channels channels{out, err, in};
    int status = RunMain(args, channels);
    EXPECT_EQ(status, c.status);
    // Chosen by the status that came back, not the expected one, so a case with the wrong status
    // still has its document checked. The other channel must be empty.
    const std::string& document = status == 0 ? out.text() : err.text();
    EXPECT_EQ((status == 0 ? err : out).text(), "");
    EXPECT_EQ(document.substr(0, c.start.size()), c.start);
    // Fatal, because the next check would pass on an empty document: find gives npos, and size() -
    // 1 wraps around to the same value.
    ASSERT_FALSE(document.empty());
    // The first newline is also the last byte, so the document is exactly one line.
    EXPECT_EQ(document.find('\n'), document.size() - 1);
    Arena arena;
    try {
      // Read back with the program's own reader, which takes the Infinity that some responses hold
      // and standard JSON lacks.
      json::Value parsed =
          json::Parse(std::string_view(document).substr(0, document.size() - 1),
                      "doc", &arena);
      EXPECT_TRUE(parsed.is_object());
    } catch (const Error& e) {
      // Caught inside the loop, so that an unreadable document fails its own case with the
      // reader's message and the remaining cases still run.
      ADD_FAILURE() << "not a JSON document: " << e.message();
    }
  }
}

}  // namespace
