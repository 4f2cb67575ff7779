// End-to-end: long double, the 128-bit integers and the complex types at
// the register boundaries, each call compared with the same call made from
// compiled C (the fixture's wide_NAME_c), and libm's functions of those
// types compared with C's calls of them. In sessions: a one-shot run's
// parameters know the contract's names alone.

#include <cfloat>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace end_to_end {
namespace {

std::string Value(const std::string& type, const std::string& value,
                  const std::string& more = "") {
  return R"({"data_type": ")" + type + R"(", "is_pointer": false, "value": )" +
         value + more + "}";
}
std::string ByValue(const std::string& type, const std::string& value) {
  return R"({"data_type": )" + type + R"(, "is_pointer": false, "value": )" +
         value + "}";
}
std::string Variadic(const std::string& type, const std::string& value) {
  return Value(type, value, R"(, "is_variadic": true)");
}
std::string ReturnOf(const std::string& type) {
  return R"({"data_type": )" + type + R"(, "is_pointer": false})";
}
std::string Field(const std::string& name, const std::string& type) {
  return R"({"name": ")" + name + R"(", "data_type": ")" + type + "\"}";
}

const std::string kSld = Struct({Field("x", "long double")});
const std::string kUld = R"({"union": )" +
                         List({Field("x", "long double"), Field("l", "long")}) +
                         "}";
const std::string kLd3 =
    Struct({Field("a", "long double"), Field("b", "long double"),
            Field("c", "long double")});
const std::string kCzd =
    Struct({Field("z", "double _Complex"), Field("d", "double")});

const std::string kUnested =
    R"({"union": [{"name": "i", "data_type": "__int128"}, {"name": "u", )"
    R"("data_type": {"union": [{"name": "c", "data_type": "signed char"}, )"
    R"({"name": "ld", "data_type": "long double"}]}}]})";

const std::string kUl1 =
    R"({"union": )" + List({Field("x", "long double")}) + "}";
const std::string kUlf =
    R"({"union": [{"name": "f1", "data_type": "long", "count": 2}, )" +
    Field("f3", "long double") + "]}";

struct Signature {
  std::string func;
  std::vector<std::string> params;
  std::string return_type;
};

std::vector<Signature> Signatures() {
  const std::string big = "1512366075204170947332355369683137040";
  return {
      {"wide_ld9",
       {Value("long double", "0.1"), Value("double", "0.25"),
        Value("long double", "1e600"), Value("long double", "-0.0"),
        Value("long double", "0.3333333333333333333333"),
        Value("double", "-2.5"), Value("long double", "1e-4940"),
        Value("long double", "7"), Value("long double", "8"),
        Value("long double", "9"), Value("long double", "-1e-4000")},
       Return("long double")},
      {"wide_i128",
       {Value("long", "1"), Value("__int128", big), Value("long", "2"),
        Value("long", "3"), Value("long", "4"), Value("__int128", "-" + big),
        Value("__int128", "-5")},
       Return("__int128")},
      {"wide_int_i128",
       {Value("int", "1"), Value("__int128", "-" + big), Value("int", "2"),
        Value("unsigned __int128", "340282366920938463463374607431768211450")},
       Return("__int128")},
      {"wide_cd",
       {Value("double", "1"), Value("double", "2"), Value("double", "3"),
        Value("double", "4"), Value("double", "5"), Value("double", "6"),
        Value("double", "7"), Value("double _Complex", "[1.5, 2.5]"),
        Value("float _Complex", "[-0.5, 4]"),
        Value("long double _Complex", "[0.1, -0.2]")},
       Return("double _Complex")},
      {"wide_var",
       {Value("int", "3"), Variadic("long double", "0.3"),
        Variadic("__int128", "-7"), Variadic("double _Complex", "[0.5, -1.5]")},
       Return("long double")},
      {"wide_ulf",
       {ByValue(kUlf, R"({"f1": [3, 4]})"), Value("long", "5")},
       Return("long")},
      {"wide_nested",
       {Value("long", "1"),
        ByValue(kUnested, R"({"i": 1512366075204170928967596825190072362})"),
        Value("long", "2")},
       Return("long")},
      {"wide_sld",
       {ByValue(kSld, R"({"x": 1.25})"), ByValue(kUld, R"({"x": -2.5})"),
        ByValue(kLd3, R"({"a": 0.1, "b": 0.2, "c": 0.3})"),
        ByValue(kCzd, R"({"z": [3.5, -4.5], "d": 5.5})")},
       ReturnOf(kSld)},
  };
}

std::string ParamList(const std::vector<std::string>& params) {
  std::string text = "[";
  for (const std::string& p : params) text += (text.size() > 1 ? ", " : "") + p;
  return text + "]";
}

// What compiled C's call answers and prints, through a session of its own.
Outcome FromC(const std::string& func, const std::string& return_type) {
  Outcome truth;
  RunLibcall(Session(Request(kFixture, func, "[]", return_type), 0, ""),
             &truth);
  EXPECT_EQ(truth.status, 0) << func << ": " << truth.err;
  return truth;
}

TEST(EndToEndWideTest, WideValuesArePlacedAsC) {
  std::string requests, answers, seen;
  for (const Signature& s : Signatures()) {
    Outcome truth = FromC(s.func + "_c", s.return_type);
    EXPECT_EQ(truth.err.rfind(s.func + ":", 0), 0u) << truth.err;
    requests += Request(kFixture, s.func, ParamList(s.params), s.return_type);
    answers += truth.out;
    seen += truth.err;
  }
  RunCases({Session(requests + requests, 0, answers + answers, seen + seen)});
}

// The C declarations of the functions above, as the fixture's source has
// them.
const char kWideHeader[] =
    "struct sld { long double x; };"
    "union uld { long double x; long l; };"
    "struct ld3 { long double a; long double b; long double c; };"
    "struct czd { double _Complex z; double d; };"
    "union ulf { long f1[2]; long double f3; };"
    "union uinner { signed char c; long double ld; };"
    "union uouter { __int128 i; union uinner u; };";
const std::pair<const char*, const char*> kWidePrototypes[] = {
    {"wide_ld9",
     "long double wide_ld9(long double a1, double d1, long double a2, "
     "long double a3, long double a4, double d2, long double a5, "
     "long double a6, long double a7, long double a8, long double a9);"},
    {"wide_i128",
     "__int128 wide_i128(long a, __int128 b, long c, long d, long e, "
     "__int128 f, __int128 g);"},
    {"wide_int_i128",
     "__int128 wide_int_i128(int a, __int128 b, int c, "
     "unsigned __int128 d);"},
    {"wide_cd",
     "double _Complex wide_cd(double a1, double a2, double a3, double a4, "
     "double a5, double a6, double a7, double _Complex z, float _Complex w, "
     "long double _Complex q);"},
    {"wide_var", "long double wide_var(int n, ...);"},
    {"wide_ulf", "long wide_ulf(union ulf u, long t);"},
    {"wide_nested", "long wide_nested(long a, union uouter u, long t);"},
    {"wide_sld",
     "struct sld wide_sld(struct sld a, union uld b, struct ld3 c, "
     "struct czd d);"},
};

// Declared once, in JSON or in C, and called by handle, the same functions
// take their values where C puts them (arm64: a 128-bit integer after an
// int in the even pair after it, a padding word skipped), as full calls do.
TEST(EndToEndWideTest, DeclaredCallsPlaceWideValuesAsC) {
  std::vector<Signature> signatures = Signatures();
  ASSERT_EQ(signatures.size(), std::size(kWidePrototypes));
  std::string json_requests, json_answers, seen;
  std::string c_requests =
      std::string(R"({"declare": {"c": ")") + kWideHeader + "\"}}\n";
  std::string c_answers = R"({"result": {"types": <any>}})"
                          "\n";
  for (size_t i = 0; i < signatures.size(); ++i) {
    const Signature& s = signatures[i];
    ASSERT_EQ(s.func, kWidePrototypes[i].first);
    Outcome truth = FromC(s.func + "_c", s.return_type);
    DeclaredCall call = AsDeclared(s.params);
    int handle = static_cast<int>(i) + 1;
    json_requests += R"({"declare": {"lib_path": ")" + kFixture +
                     R"(", "func_name": ")" + s.func + R"(", "params": )" +
                     call.descriptions + R"(, "return_type": )" +
                     s.return_type +
                     (call.varargs.empty() ? "" : R"(, "variadic": true)") +
                     "}}\n" + CallByHandle(handle, call);
    json_answers += Response(std::to_string(handle)) + truth.out;
    c_requests += R"({"declare": {"lib_path": ")" + kFixture + R"(", "c": ")" +
                  kWidePrototypes[i].second + "\"}}\n" +
                  CallByHandle(handle, call);
    c_answers += R"({"result": {"id": )" + std::to_string(handle) +
                 ", <any>}}\n" + truth.out;
    seen += truth.err;
  }
  RunCases({Session(json_requests, 0, json_answers, seen),
            Session(c_requests, 0, c_answers, seen)});
}

// Records of the wide types come back from where C puts them: in memory
// (a union holding a long double, on x86-64), as floating aggregates of
// quads (arm64), of doubles and a complex value, and a structure of one
// long double in an x87 register (x86-64); and the other results of the
// calls above, whose comparison with C's would not see a result read
// wrong alike in both.
TEST(EndToEndWideTest, WideRecordResultsAreReadAsC) {
  RunCases({Session(
      Request(kFixture, "wide_ret_uld", List({Value("long double", "0.1")}),
              ReturnOf(kUld)) +
          Request(kFixture, "wide_ret_ld3", List({Value("long double", "0.5")}),
                  ReturnOf(kLd3)) +
          Request(kFixture, "wide_ret_czd", List({Value("double", "1.5")}),
                  ReturnOf(kCzd)) +
          Request(kFixture, "wide_sld_c", "[]", ReturnOf(kSld)) +
          Request(kFixture, "wide_ret_ul1",
                  List({Value("long double", "1.5"), Value("long", "2")}),
                  ReturnOf(kUl1)) +
          Request(kFixture, "wide_ret_nested", List({Value("long", "3")}),
                  ReturnOf(kUnested)) +
          Request(kFixture, "wide_i128_c", "[]", Return("__int128")) +
          Request(kFixture, "wide_cd_c", "[]", Return("double _Complex")),
      0,
      Response(R"({"x": 0.1, "l": <any>})") +
          Response(R"({"a": 0.5, "b": -0.5, "c": 0.25})") +
          Response(R"({"z": [1.5, 3.0], "d": -1.5})") +
          Response(R"({"x": 4.85})") + Response(R"({"x": 3.5})") +
          Response(
              R"({"i": 73786976294838206461, "u": {"c": -3, "ld": <any>}})") +
          Response("3024732150408341894664710739366274095") +
          Response("[11.6, 23.8]"),
      "wide_sld: <any>\nwide_i128: <any>\nwide_cd: <any>\n")});
}

// libm's functions of the wider types, called by the program and from C,
// answer alike; a NaN's sign reaches copysign, and nanl's payload comes
// back.
TEST(EndToEndWideTest, LibmAnswersAsC) {
  const std::string exponent =
      R"({"data_type": "int", "is_pointer": true, "value": 0, "is_in": )"
      R"(false, "name": "e"})";
  struct Pair {
    std::string call;  // The program's call of libm.
    std::string c;     // The fixture's call of the same from C.
  };
  const std::vector<Pair> pairs = {
      {Request(kLibm, "expl", List({Value("long double", "1")}),
               Return("long double")),
       Request(kFixture, "libm_expl_c", "[]", Return("long double"))},
      {Request(kLibm, "cexp", List({Value("double _Complex", "[1, 0.5]")}),
               Return("double _Complex")),
       Request(kFixture, "libm_cexp_c", "[]", Return("double _Complex"))},
      {Request(kLibm, "frexpl", List({Value("long double", "1e300"), exponent}),
               Return("long double")),
       Request(kFixture, "libm_frexpl_c", List({exponent}),
               Return("long double"))},
  };
  std::string requests, answers;
  for (const Pair& p : pairs) {
    Outcome truth;
    RunLibcall(Session(p.c, 0, ""), &truth);
    EXPECT_EQ(truth.status, 0) << truth.err;
    requests += p.call;
    answers += truth.out;
  }
  const std::string exact_long_double =
      R"({"data_type": "long double", "is_pointer": false, "exact": true})";
  RunCases({
      Session(requests, 0, answers),
      Session(
          Request(kLibm, "cabs", List({Value("double _Complex", "[3, 4]")}),
                  Return("double")) +
              Request(kLibm, "copysign",
                      List({Value("double", "2"), Value("double", "\"-nan\"")}),
                      Return("double")) +
              Request(kFixture, "libm_copysign_c", "[]", Return("double")) +
              Request(kLibm, "nanl", List({Param("char", "\"0x2a\"")}),
                      exact_long_double) +
              Request(kFixture, "libm_nanl_c", "[]", exact_long_double),
          0,
          Response("5.0") + Response("-2.0") + Response("-2.0") +
              Response("\"nan(0x2a)\"") + Response("\"nan(0x2a)\"")),
  });
}

// Exact texts are a session's: a one-shot run's float and double
// parameters, by value or boxed, keep the contract's conversions.
TEST(EndToEndWideTest, ExactTextsAreASessionsOwn) {
  const std::string by_value = List({Value("float", "\"-0x1p-149\"")});
  const std::string boxed =
      R"([{"data_type": "double", "is_pointer": true, "value": "-nan"}])";
  const std::string exact_double =
      R"({"data_type": "double", "is_pointer": false, "exact": true})";
  RunCases({
      Fails(CallArgs(kFixture, "float_half", by_value, Return("float")),
            R"(parameter 1: cannot convert \"-0x1p-149\" to float: a )"
            R"(number is required)"),
      Fails(CallArgs(kFixture, "read_double_box", boxed, Return("double")),
            R"(parameter 1: cannot convert \"-nan\" to double: a number )"
            R"(is required)"),
      // Halved, the smallest subnormal float rounds to even: -0. An
      // out-parameter's report gives its exact text too.
      Session(Request(kFixture, "float_half", by_value, Return("float")) +
                  Request(kFixture, "read_double_box", boxed, exact_double) +
                  Request(kFixture, "read_double_box",
                          R"([{"data_type": "double", "is_pointer": true, )"
                          R"x("value": "nan(0x2a)", "is_in": false, )x"
                          R"("name": "d", "exact": true}])",
                          Return("double")),
              0,
              Response("-0.0") + Response("\"-nan\"") +
                  R"({"result": NaN, "out_params": [{"name": "d", )"
                  R"x("data_type": "double", "value": "nan(0x2a)"}]})x"
                  "\n"),
  });
}

// A float is read from its number in one rounding, as C reads and casts it,
// wherever the contract does not fix the reading: a one-shot run's float
// parameter, by value or boxed, is the nearest double narrowed.
TEST(EndToEndWideTest, FloatsRoundOnceOutsideTheContract) {
  // Just under the halfway point past the largest float, which its double
  // lands on; just above the halfway point past 1; past 2^53, an integer.
  const std::string near_max = "3.4028235677973366e38";
  const std::string near_one = "1.00000005960464477539062500001";
  const std::string big = "1152921573326323713";
  auto box = [](const std::string& value) {
    return R"([{"data_type": "float", "is_pointer": true, "value": )" + value +
           "}]";
  };
  RunCases({
      Ok(CallArgs(kFixture, "float_half", List({Value("float", near_max)}),
                  Return("float")),
         "Infinity"),
      Ok(CallArgs(kFixture, "read_float_box", box(near_one), Return("float")),
         "1.0"),
      Ok(CallArgs(kFixture, "read_float_box", box(big), Return("float")),
         "1.152921504606847e+18"),
      Session(
          Request(kFixture, "float_half", List({Value("float", near_max)}),
                  Return("float")) +
              Request(kFixture, "read_float_box", box(near_one),
                      Return("float")) +
              Request(kFixture, "read_float_box", box(big), Return("float")) +
              R"({"declare": {"lib_path": ")" + kFixture +
              R"x(", "c": "float float_half(float x)"}})x" + "\n" +
              R"({"call": 1, "args": [)" + near_max + "]}\n",
          0,
          Response("1.7014117331926443e+38") + Response("1.0000001192092896") +
              Response("1.1529216420458004e+18") + "<any>\n" +
              Response("1.7014117331926443e+38")),
  });
}

// A callback takes the wider types where native code puts them (arm64: a
// 128-bit integer in an even register pair) and returns one; "exact"
// reports a long double's every bit.
TEST(EndToEndWideTest, CallbacksTakeAndGiveWideValues) {
  auto param = [](const std::string& type, const std::string& more = "") {
    return R"({"data_type": ")" + type + R"(", "is_pointer": false)" + more +
           "}";
  };
  const std::string callback =
      R"({"data_type": {"function": {"params": [)" + param("long") + ", " +
      param("__int128") + ", " + param("long double", R"(, "exact": true)") +
      ", " + param("double _Complex") + R"(], "return_type": )" +
      param("__int128") + R"(}}, "is_pointer": false, "name": "f"})";
  const std::string tenth = LDBL_MANT_DIG == 64 ? "0x1.999999999999999ap-4"
                            : LDBL_MANT_DIG == 113
                                ? "0x1.999999999999999999999999999ap-4"
                                : "0x1.999999999999ap-4";
  RunCases({Session(
      Request(kFixture, "wide_apply", "[" + callback + "]",
              Return("__int128")) +
          "{\"return\": -170141183460469231731687303715884105728}\n",
      0,
      CallbackLine("f", "[1, 1512366075204170947332355369683137040, \"" +
                            tenth + "\", [2.0, 3.0]]") +
          Response("-170141183460469231731687303715884105728"))});
}

}  // namespace
}  // namespace end_to_end
