// The shapes of real C interfaces end to end: structures, variadic calls,
// errno and counted results, compared with the same calls made from C.

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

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
  // Floats travel as doubles and the small integer kinds as ints, a char
  // with the sign the platform gives char.
  const long long char_200 = std::is_signed_v<char> ? -56 : 200;
  long long fold_small =
      (((((1 * 3 + 65) * 3 + 200) * 3 - 3) * 3 + 65535) * 3 + char_200) * 3 -
      100;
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
      // A signed char is a name of sessions (a one-shot run's names are
      // the contract's).
      Session(
          Request(
              kFixture, "sum_ints",
              List({Param("int", "7"), Variadic("bool", "true"),
                    Variadic("char", "65"), Variadic("unsigned char", "200"),
                    Variadic("short", "-3"),
                    Variadic("unsigned short", "65535"),
                    Variadic("char", "200"), Variadic("int8_t", "-100")}),
              Return("long long")),
          0, Response(std::to_string(fold_small))),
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
      // A member a field does not know is refused in a one-shot run too: a
      // misspelt bit width would change the layout if it were dropped.
      refused(List({ParamOf(Struct({R"({"name": "a", "data_type": "int", )"
                                    R"("bit": 3})"}),
                            true, "{}")}),
              Return("int"),
              R"(parameter 1: struct field 'a': unknown member \"bit\" )"
              R"((did you mean \"bits\"?))"),
      refused(
          List({ParamOf(R"({"struct": [{"name": "a", "data_type": "int"}], )"
                        R"("packeed": true})",
                        true, "{}")}),
          Return("int"),
          R"(parameter 1: data_type: unknown member \"packeed\" )"
          R"((did you mean \"packed\"?))"),
      // Inside a structure, the names a session knows hold in a one-shot
      // run too.
      Ok(CallArgs(kFixture, "do_nothing",
                  List({ParamOf(Struct({FieldOf("a", R"("uint32_t")")}), true,
                                R"({"a": 1})")}),
                  ""),
         "null"),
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
              "1048576 values together"),
      refused("[]",
              StructReturn(
                  R"({"struct": [{"name": "x", "data_type": "void"}]})", false),
              "return_type: struct field 'x' cannot be void"),
  });
}

// A small request that asks for a huge answer (a million one-byte
// structures with a long field name): the answer is an error document, and
// the program's memory stays far below what the whole text would take.
TEST(EndToEndTest, AnswersStayWithinTheirLimit) {
  const std::string field(1000, 'f');
  Case huge = Fails(
      CallArgs(kFixture, "fuzz_sink", "[]",
               R"({"data_type": {"struct": [{"name": ")" + field +
                   R"(", "data_type": "unsigned char"}]}, "is_pointer": )"
                   R"(true, "count": 1048576})"),
      "the response would be longer than 67108864 bytes, the most an answer "
      "holds");
  RunCases({huge});
  // Under AddressSanitizer freed memory is given back at once for this
  // measure. (Other builds ignore the variable.)
  huge.env = {"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"};
  Outcome o;
  ASSERT_TRUE(RunLibcall(huge, &o));
  EXPECT_LT(o.max_rss_kib, 400 * 1024);  // The text alone would be 1 GB.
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

// clock_gettime into a struct timespec, against the clock read from C just
// before and just after: the program's reading lies between the two.
TEST(EndToEndTest, ClockIntoATimespec) {
  const std::string timespec_shape =
      Struct({FieldOf("tv_sec", R"("long")"), FieldOf("tv_nsec", R"("long")")});
  Case c = Ok(CallArgs(kLibc, "clock_gettime",
                       List({Param("int", std::to_string(CLOCK_REALTIME)),
                             ParamOf(timespec_shape, true, "{}",
                                     R"(, "is_in": false, "name": "t")")}),
                       Return("int")),
              "<any>");
  struct timespec before, after;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  Outcome o;
  ASSERT_TRUE(RunLibcall(c, &o));
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("{\"result\": 0, \"out_params\": [{\"name\": \"t\"", 0),
            0u)
      << o.out;
  long seconds = std::stol(NumberAfter(o.out, "tv_sec"));
  long nanoseconds = std::stol(NumberAfter(o.out, "tv_nsec"));
  EXPECT_GE(seconds, before.tv_sec);
  EXPECT_LE(seconds, after.tv_sec);
  EXPECT_GE(nanoseconds, 0);
  EXPECT_LT(nanoseconds, 1000000000);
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
