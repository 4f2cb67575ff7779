// The one-shot contract end to end: the built program against the fixture
// libraries and real system libraries, with exact outputs and statuses.

#include "end_to_end.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace end_to_end;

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
      // A name outside the table is a C int result; in a one-shot run the
      // table is the contract's fourteen names, so the names C headers give
      // its types are outside it too, and is_pointer may be left out.
      wide("wide_value", R"({"data_type": "time_t"})", "-2147450751"),
      wide("wide_value", R"({"data_type": "size_t"})", "-2147450751"),
      wide("wide_value", Return("int8_t"), "-2147450751"),
      wide("wide_value", Return("signed char"), "-2147450751"),
      wide("wide_value", Return("uint64_t"), "-2147450751"),
      wide("wide_value", R"({"data_type": 5, "is_pointer": false})",
           "-2147450751"),
      wide("wide_value", R"({"data_type": null})", "-2147450751"),
      wide("char_z", Return("char"), "122"),
      wide("char_high", Return("char"), "233"),
      // Such a C int cannot be read through: the function runs (its result
      // is the int, 5), then the run fails.
      [] {
        Case c =
            Fails(CallArgs(kFixture, "record_call", List({Param("int", "5")}),
                           R"({"data_type": "size_t", "is_pointer": true})"),
                  "cannot read through the result: a data_type outside "
                  "the type table makes it a C int, not a pointer");
        c.env = kTrace;
        c.err = "loaded\ncalled 5\n" + c.err;
        return c;
      }(),
  });
  // A session knows the names C headers give the table's types, each its
  // own width and sign.
  std::string requests, answers;
  const std::pair<std::string, std::string> session_cases[] = {
      {R"({"data_type": "size_t"})", "9223372043297259649"},
      {Return("int8_t"), "-127"},
      {Return("signed char"), "-127"},
      {Return("uint16_t"), "32897"},
      {Return("int32_t"), "-2147450751"},
      {Return("ssize_t"), "-9223372030412291967"},
      {Return("uintptr_t"), "9223372043297259649"},
  };
  for (const auto& [return_type, result] : session_cases) {
    requests += Request(kFixture, "wide_value", "[]", return_type);
    answers += Response(result);
  }
  RunCases({Session(requests, 0, answers)});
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
      Fails(call("ptr_int", R"({"data_type": "time_t", "is_pointer": true})"),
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
      // Pairs whose low surrogate is the last, U+DFFF: U+1F7FF and
      // U+10FFFF, bytes F0 9F 9F BF and F4 8F BF BF.
      Ok(call("text_bytes", Param("char", R"("\ud83d\udfff")"), ull),
         "4036992959"),
      Ok(call("text_bytes", Param("char", R"("\udbff\udfff")"), ull),
         "4103061439"),
      Ok(call("text_length", Param("char", "1e2"), ull), "5"),
      Ok(call("text_length", Param("char", "true"), ull), "4"),
      Ok(call("text_length", Param("char", "[1,{}]"), ull), "7"),
      Fails(call("text_length", Param("char", R"("\ud800")"), ull),
            "parameter 1: a char text holds a lone surrogate, which has no "
            "UTF-8 form"),
      // A pointer parameter passes the address of its own box.
      Ok(call("char_box", Pointer("char", "65"), Return("int")), "65"),
      Ok(call("char_box", Pointer("char", "true"), Return("int")), "1"),
      Fails(
          call("char_box", Pointer("char", "\"A\""), Return("int")),
          R"(parameter 1: cannot convert \"A\" to char: an integer is required)"),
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
              "return_type: data_type must be a type name, not an array"),
      // A name outside the contract's fourteen is a C int: nothing to count.
      refused("[]",
              R"({"data_type": "uint8_t", "is_pointer": true, "count": 3})",
              R"(return_type: count is only for a pointer result of a type of )"
              R"(the table: \"uint8_t\" is outside it, a C int)"),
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
      refused(R"([{"data_type": "time_t", "is_pointer": false}])",
              Return("int"), "'value'"),
      refused(R"([{"data_type": 5, "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: 5"),
      refused(R"([{"data_type": true, "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: true"),
      refused(R"([{"data_type": "Int", "is_pointer": false, "value": 1}])",
              Return("int"), "Unsupported parameter type: Int"),
      // A one-shot run's names are the contract's fourteen; the names a
      // session also knows are outside them.
      refused(List({Param("uint32_t", "1")}), Return("int"),
              "Unsupported parameter type: uint32_t"),
      refused(List({Pointer("size_t", "1")}), Return("int"),
              "Unsupported parameter type: size_t"),
      refused(List({Param("signed char", "1")}), Return("int"),
              "Unsupported parameter type: signed char"),
      // Members a one-shot run does not know are ignored.
      [&] {
        Case c = called;
        c.args = CallArgs(
            kFixture, "record_call",
            R"([{"data_type": "int", "is_pointer": false, "value": 5, "is_txt": 1}])",
            R"({"data_type": "int", "is_pointer": false, "erno": 1})");
        return c;
      }(),

      refused(R"([{"data_type": {}, "is_pointer": false, "value": 1}])",
              Return("int"),
              "parameter 1: data_type must be a type name, not an object"),
      refused(List({Param("void", "1")}), Return("int"),
              "parameter 1: cannot make a value of type void"),
      refused(List({Pointer("void", "1")}), Return("int"),
              "parameter 1: cannot make a value of type void"),
      refused(List({Param("int", "5.0")}), Return("int"),
              "parameter 1: cannot convert 5.0 to int: an integer is required"),
      refused(List({ok, R"({"data_type": "int", "is_pointer": false})"}),
              Return("int"), "'value'"),
      // Of two faulty parameters, the first is reported.
      refused(List({Param("int", "5.0"), Param("void", "1")}), Return("int"),
              "parameter 1: cannot convert 5.0 to int: an integer is required"),
      refused(List({Param("void", "1"), Param("int", "5.0")}), Return("int"),
              "parameter 1: cannot make a value of type void"),
      // Later parameters are named by their number.
      refused(List({ok, ok, Param("int", "5.0")}), Return("int"),
              "parameter 3: cannot convert 5.0 to int: an integer is required"),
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
      after("6", R"({"data_type": "time_t", "is_pointer": true})",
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
      // The line stays ASCII: DEL is escaped too, given raw or escaped, with
      // nothing else in the name to escape.
      Ok(CallArgs(kFixture, "add_and_store",
                  List({Param("int", "6"), Param("int", "7"),
                        Out("int", "0", "\"a\x7f\""),
                        Out("int", "0", R"("b\u007f")")}),
                  Return("int")),
         "42, \"out_params\": [{\"name\": \"a\\u007f\", \"data_type\": "
         "\"int\", \"value\": 13}, {\"name\": \"b\\u007f\", \"data_type\": "
         "\"int\", \"value\": 0}]"),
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
      // A forked child's exit is the child's: the function sees its status
      // and the runner writes nothing for it.
      run("fork_child_exits", List({Param("int", "7")}), false, 0,
          Response("7"), ""),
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
            "return_type: is_text is only for a char result with is_pointer "
            "true"),
  });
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
