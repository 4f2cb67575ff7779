// End-to-end: unions, bit fields and packed or aligned structures passed
// and returned by value at the register boundaries, each call compared
// with the same call made from compiled C (the fixture's rec_NAME_c), and
// their layouts compared with the compiler's.

#include <string>
#include <vector>

#include "end_to_end.h"

#if defined(__x86_64__)
#define RUNS_ON_X86_64 1
#else
#define RUNS_ON_X86_64 0
#endif

namespace end_to_end {
namespace {

std::string Field(const std::string& name, const std::string& type,
                  const std::string& more = "") {
  return R"({"name": ")" + name + R"(", "data_type": ")" + type + "\"" + more +
         "}";
}
std::string Bits(const std::string& name, const std::string& type, int bits) {
  return Field(name, type, R"(, "bits": )" + std::to_string(bits));
}
std::string Union(std::initializer_list<std::string> fields) {
  return R"({"union": )" + List(fields) + "}";
}
std::string Packed(std::initializer_list<std::string> fields) {
  return R"({"struct": )" + List(fields) + R"(, "packed": true})";
}
std::string ByValue(const std::string& type, const std::string& value) {
  return R"({"data_type": )" + type + R"(, "is_pointer": false, "value": )" +
         value + "}";
}
std::string ReturnOf(const std::string& type) {
  return R"({"data_type": )" + type + R"(, "is_pointer": false})";
}
std::string Long(long v) { return Param("long", std::to_string(v)); }

// The fixture's shapes, as its source declares them.
const std::string kUd = Union({Field("d", "double"), Field("l", "long")});
const std::string kUf2 =
    Union({Field("a", "float"), Field("b", "float", R"(, "count": 2)")});
const std::string kUdd =
    Union({Field("d", "double", R"(, "count": 2)"), Field("e", "double")});
const std::string kU12 =
    Union({Field("f", "float", R"(, "count": 3)"), Field("i", "int")});
const std::string kUif = Union({Field("i", "int"), Field("f", "float")});
const std::string kBits3 =
    Struct({Bits("a", "unsigned int", 3), Bits("b", "unsigned int", 3),
            Bits("c", "unsigned int", 3)});
const std::string kBitsf =
    Struct({Field("f", "float"), Bits("a", "int", 10), Bits("b", "int", 22)});
const std::string kBitsw =
    Packed({Field("c", "char"), Bits("x", "long long", 60)});
const std::string kPk5 = Packed({Field("c", "char"), Field("i", "int")});
const std::string kPkdd = Packed({Field("c", "char"), Field("d", "double")});
const std::string kAl16 = R"({"struct": [)" + Field("a", "long") + ", " +
                          Field("b", "long") + R"(], "align": 16})";

const std::string kF16 =
    R"({"struct": [)" + Field("a", "float") + R"(], "align": 16})";
const std::string kL16 =
    R"({"struct": [)" + Field("a", "long") + R"(], "align": 16})";

// Records inside records, and records whose fields' alignment is 16.
const std::string kNu = Struct(
    {Field("x", "float"),
     R"({"name": "u", "data_type": )" +
         Union({Field("i", "int", R"(, "count": 2)"), Field("f", "float")}) +
         "}"});
const std::string kNo = Struct(
    {Field("s", "short"), R"({"name": "p", "data_type": {"struct": [)" +
                              Field("d", "double") + R"(], "pack": 2}})"});
const std::string kNb =
    Packed({Field("c", "signed char", R"(, "count": 3)"),
            R"({"name": "u", "data_type": )" +
                Union({Bits("f0", "unsigned int", 32)}) + "}",
            Field("d", "signed char")});
const std::string kUld2 =
    Union({Field("x", "long double"), Field("l", "long")});
const std::string kFa16 =
    Struct({Field("a", "long", R"(, "align": 16)"), Field("b", "long")});
// A 16-bit field at bit 0, a short to the compilers, off its alignment.
const std::string kUnit =
    Packed({Field("c", "char"),
            R"({"name": "s", "data_type": )" +
                Struct({Bits("a", "short", 16), Field("b", "char")}) + "}"});

struct Signature {
  std::string func;
  std::vector<std::string> params;
  std::string return_type;
};

std::string ParamList(const std::vector<std::string>& params) {
  std::string text = "[";
  for (const std::string& p : params) text += (text.size() > 1 ? ", " : "") + p;
  return text + "]";
}

std::vector<Signature> Signatures() {
  std::vector<Signature> all;
  {
    std::vector<std::string> p;
    for (int i = 1; i <= 5; ++i) p.push_back(Long(i));
    p.push_back(ByValue(kUd, R"({"d": 6.5})"));
    for (int i = 0; i < 8; ++i) {
      p.push_back(ByValue(kUf2, "{\"b\": [" + std::to_string(i) + ".25, " +
                                    std::to_string(i) + ".75]}"));
    }
    p.push_back(ByValue(kUdd, R"({"d": [8.5, 9.5]})"));
    p.push_back(ByValue(kU12, R"({"f": [1.5, 2.5, 3.5]})"));
    p.push_back(ByValue(kUif, R"({"f": 4.5})"));
    all.push_back({"rec_unions", p, Return("double")});
  }
  all.push_back({"rec_bits",
                 {ByValue(kBits3, R"({"a": 5, "b": 2, "c": 7})"),
                  ByValue(kBitsf, R"({"f": 1.25, "a": -300, "b": 1000000})"),
                  ByValue(kBitsw, R"({"c": 9, "x": -123456789012345})"),
                  ByValue(kPk5, R"({"c": 3, "i": -40000})"),
                  ByValue(kPkdd, R"({"c": 4, "d": 2.75})"), Long(11), Long(12)},
                 Return("long")});
  all.push_back({"rec_al16",
                 {Long(1), ByValue(kAl16, R"({"a": 2, "b": 3})"), Long(4)},
                 ReturnOf(kAl16)});
  all.push_back({"rec_pad16",
                 {ByValue(kF16, R"({"a": 1.5})"), Long(2),
                  ByValue(kL16, R"({"a": 3})"), Long(4)},
                 Return("long")});
  all.push_back(
      {"rec_nested",
       {ByValue(kNu, R"({"x": 3, "u": {"i": [4, 5]}})"),
        ByValue(kNo, R"({"s": 6, "p": {"d": 7.5}})"),
        ByValue(kNb, R"({"c": [8, 0, 0], "u": {"f0": 9}, "d": 10})"), Long(11)},
       Return("long")});
  all.push_back({"rec_even",
                 {Long(1), ByValue(kUld2, R"({"l": 5})"),
                  ByValue(kFa16, R"({"a": 6, "b": 7})"), Long(8)},
                 Return("long")});
  {
    std::vector<std::string> p;
    for (int i = 1; i <= 9; ++i) p.push_back(Long(i));
    p.push_back(ByValue(kAl16, R"({"a": 4, "b": 5})"));
    all.push_back({"rec_stack16", p, Return("long")});
  }
  all.push_back(
      {"rec_unit",
       {ByValue(kUnit, R"({"c": 1, "s": {"a": -2, "b": 3}})"), Long(4)},
       Return("long")});
  return all;
}

// Each signature called through the program and from compiled C: the same
// answer, and the same arguments seen, in a one-shot run and in a session
// (twice there: the second time with the session's kept shapes).
TEST(EndToEndRecordsTest, RecordsByValueArePlacedAsC) {
  std::vector<Case> cases;
  std::string requests, answers, seen;
  for (const Signature& s : Signatures()) {
    Outcome truth;
    RunLibcall({CallArgs(kFixture, s.func + "_c", "[]", s.return_type)},
               &truth);
    EXPECT_EQ(truth.status, 0) << s.func << "_c: " << truth.err;
    EXPECT_EQ(truth.err.rfind(s.func + ":", 0), 0u) << truth.err;
    cases.push_back(
        {CallArgs(kFixture, s.func, ParamList(s.params), s.return_type), 0,
         truth.out, truth.err});
    requests += Request(kFixture, s.func, ParamList(s.params), s.return_type);
    answers += truth.out;
    seen += truth.err;
  }
  cases.push_back(
      Session(requests + requests, 0, answers + answers, seen + seen));
  RunCases(cases);
}

// Where GCC and clang pass records otherwise, the program passes them as
// the platform's own compiler does (GCC on Linux, clang on Apple's): a
// union's zero-width bit field, a record of bit fields off its alignment
// in a packed one, a structure's zero-width bit field in an arm64 floating
// aggregate, bit fields GCC takes for plain integers (a union's narrow
// one, an unnamed `long : 64`, 16 bits at bit 16 under #pragma pack), an
// array of packed records that GCC classes by its first element, and a
// callback's record of one eightbyte in registers and padding that GCC's
// narrow union makes.
// Compared with compiled C where the fixture was built by that compiler.
TEST(EndToEndRecordsTest, ShapesPassedAsThePlatformsCompilerPassesThem) {
#if defined(__APPLE__)
  const bool built_by_the_platforms = !FIXTURE_BUILT_BY_GCC;
#else
  const bool built_by_the_platforms = FIXTURE_BUILT_BY_GCC;
#endif
  if (!built_by_the_platforms) {
    GTEST_SKIP() << "the fixture was built by a compiler that passes these "
                    "shapes otherwise than the platform's";
  }
  const std::string pkbits =
      Packed({Field("c", "signed char", R"(, "count": 3)"),
              R"({"name": "s", "data_type": )" +
                  Struct({Bits("a", "unsigned int", 4),
                          Bits("b", "unsigned int", 4)}) +
                  "}"});
  const std::string zfa =
      Struct({Field("a", "float"), R"({"data_type": "int", "bits": 0})",
              Field("b", "float")});
  const std::string uz = Union({Field("x", "long double"),
                                R"({"data_type": "unsigned int", "bits": 0})"});
  const std::string ubyte =
      Packed({Field("c", "char"), R"({"name": "u", "data_type": )" +
                                      Union({Bits("x", "long", 3)}) + "}"});
  const std::string ul64 = Struct(
      {Field("c", "char"), R"({"name": "s", "data_type": )" +
                               Struct({R"({"data_type": "long", "bits": 64})",
                                       Field("x", "char")}) +
                               "}"});
  const std::string upk =
      Packed({Field("c", "char"),
              R"({"name": "s", "data_type": {"struct": [)" +
                  Field("y", "signed char", R"(, "count": 2)") + ", " +
                  Bits("x", "short", 16) + R"(], "pack": 1}})"});
  Outcome truth;
  RunLibcall({CallArgs(kFixture, "rec_diff_c", "[]", Return("long"))}, &truth);
  ASSERT_EQ(truth.status, 0) << truth.err;
  const std::string parr = Struct(
      {R"({"name": "e", "data_type": )" +
       Packed({Field("a", "float"), Field("b", "bool")}) + R"(, "count": 2})"});
  Outcome units;
  RunLibcall({CallArgs(kFixture, "rec_diff_units_c", "[]", Return("long"))},
             &units);
  ASSERT_EQ(units.status, 0) << units.err;
  Outcome arr;
  RunLibcall({CallArgs(kFixture, "rec_diff_arr_c", "[]", Return("long"))},
             &arr);
  ASSERT_EQ(arr.status, 0) << arr.err;
  const std::string units_call = Request(
      kFixture, "rec_diff_units",
      List({ByValue(ubyte, R"({"c": 1, "u": {"x": -2}})"),
            ByValue(ul64, R"({"c": 3, "s": {"x": 4}})"),
            ByValue(upk, R"({"c": 5, "s": {"y": [0, 6], "x": -7}})"), Long(8)}),
      Return("long"));
  const std::string call = Request(
      kFixture, "rec_diff",
      List({ByValue(pkbits, R"({"c": [1, 0, 0], "s": {"a": 2, "b": 3}})"),
            ByValue(zfa, R"({"a": 4.5, "b": 5.5})"), Long(6)}),
      Return("long"));
  // A callback's ubyte (9 bytes, its upper eightbyte padding) in one
  // integer register, four longs in the others, then one on the stack.
  const std::string long_param =
      R"({"data_type": "long", "is_pointer": false})";
  const std::string ubyte_param =
      R"({"data_type": )" + ubyte + R"(, "is_pointer": false})";
  const std::string ubyte_function =
      R"({"data_type": {"function": {"params": )" +
      List({long_param, ubyte_param, long_param, long_param, long_param,
            long_param, ubyte_param, long_param}) +
      R"(, "return_type": {"data_type": "long", "is_pointer": false}}}, )"
      R"("is_pointer": false, "name": "f"})";
  const std::string ubyte_call =
      Request(kFixture, "rec_call_ubyte", List({ubyte_function}),
              Return("long")) +
      R"({"return": 9})" + "\n";
  const std::string ubyte_answer =
      R"({"callback": "f", "args": [1, {"c": 6, "u": {"x": -1}}, 2, 3, 4, 5, )"
      R"({"c": 7, "u": {"x": 3}}, 8]})"
      "\n" +
      Response("9");
  const std::string arr_call = Request(
      kFixture, "rec_diff_arr",
      List({ByValue(parr, R"({"e": [{"a": 1.5, "b": true}, {"a": 2.5}]})"),
            Long(3)}),
      Return("long"));
  RunCases({Session(
      call +
          Request(kFixture, "rec_diff_ret_uz",
                  List({R"({"data_type": "long double", "is_pointer": false, )"
                        R"("value": 2.5})"}),
                  ReturnOf(uz)) +
          call + units_call + arr_call + ubyte_call,
      0,
      truth.out + Response(R"({"x": 2.5})") + truth.out + units.out + arr.out +
          ubyte_answer,
      truth.err + truth.err + units.err + arr.err)});
}

// The same functions declared in C, as the fixture's source declares them,
// and called by handle: the declarations read as the descriptions above
// do, and the calls place their arguments as C does.
TEST(EndToEndRecordsTest, RecordsDeclaredInCArePlacedAsC) {
  const std::string header =
      "union ud { double d; long l; };"
      "union uf2 { float a; float b[2]; };"
      "union udd { double d[2]; double e; };"
      "union u12 { float f[3]; int i; };"
      "union uif { int i; float f; };"
      "struct bits3 { unsigned a : 3, b : 3, c : 3; };"
      "struct bitsf { float f; int a : 10; int b : 22; };"
      "struct bitsw { char c; long long x : 60; } __attribute__((packed));"
      "struct pk5 { char c; int i; } __attribute__((packed));"
      "struct pkdd { char c; double d; } __attribute__((packed));"
      "struct al16 { long a; long b; } __attribute__((aligned(16)));"
      "struct f16 { float a; } __attribute__((aligned(16)));"
      "struct l16 { long a; } __attribute__((aligned(16)));"
      "union nu_u { int i[2]; float f; };"
      "struct nu { float x; union nu_u u; };"
      "struct np { double d; } __attribute__((packed, aligned(2)));"
      "struct no { short s; struct np p; };"
      "union nb_u { unsigned f0 : 32; };"
      "struct nb { signed char c[3]; union nb_u u; signed char d; } "
      "__attribute__((packed));"
      "union uld2 { long double x; long l; };"
      "struct fa16 { long a __attribute__((aligned(16))); long b; };"
      "struct unit_in { short a : 16; char b; };"
      "struct unit { char c; struct unit_in s; } __attribute__((packed));";
  const std::vector<std::string> prototypes = {
      "double rec_unions(long a1, long a2, long a3, long a4, long a5, "
      "union ud u, union uf2 f0, union uf2 f1, union uf2 f2, union uf2 f3, "
      "union uf2 f4, union uf2 f5, union uf2 f6, union uf2 f7, union udd dd, "
      "union u12 t, union uif s);",
      "long rec_bits(struct bits3 b, struct bitsf f, struct bitsw w, "
      "struct pk5 p, struct pkdd q, long l1, long l2);",
      "struct al16 rec_al16(long a, struct al16 s, long b);",
      "long rec_pad16(struct f16 s, long x, struct l16 t, long y);",
      "long rec_nested(struct nu s, struct no o, struct nb b, long t);",
      "long rec_even(long a, union uld2 u, struct fa16 f, long b);",
      "long rec_stack16(long a1, long a2, long a3, long a4, long a5, "
      "long a6, long a7, long a8, long a9, struct al16 s);",
      "long rec_unit(struct unit u, long t);",
  };
  std::vector<Signature> signatures = Signatures();
  ASSERT_EQ(signatures.size(), prototypes.size());
  std::string requests = R"({"declare": {"c": ")" + header + "\"}}\n";
  std::string answers = Response(R"({"types": <any>})");
  std::string seen;
  for (size_t i = 0; i < signatures.size(); ++i) {
    const Signature& s = signatures[i];
    Outcome truth;
    RunLibcall({CallArgs(kFixture, s.func + "_c", "[]", s.return_type)},
               &truth);
    // The arguments alone: each parameter's value.
    std::string args = "[";
    for (const std::string& p : s.params) {
      size_t at = p.find(R"("value": )") + 9;
      args += (args.size() > 1 ? ", " : "") + p.substr(at, p.size() - 1 - at);
    }
    args += "]";
    std::string handle = std::to_string(i + 1);
    requests += R"({"declare": {"lib_path": ")" + kFixture + R"(", "c": ")" +
                prototypes[i] + "\"}}\n" + R"({"call": )" + handle +
                R"(, "args": )" + args + "}\n";
    answers += R"({"result": {"id": )" + handle + ", <any>}}\n" + truth.out;
    seen += truth.err;
  }
  RunCases({Session(requests, 0, answers, seen)});
}

// A callback takes records whose upper eightbyte is padding alone (aligned
// to 16 past their fields) each from one register, as C passes them, and
// the arguments after them from the next (libffi's x86-64 closures would
// take a second register for each).
TEST(EndToEndRecordsTest, CallbacksReadRecordsOfPaddingUpperEightbytes) {
  const std::string callback =
      R"({"data_type": {"function": {"params": [{"data_type": )" + kF16 +
      R"(, "is_pointer": false}, {"data_type": "long", "is_pointer": false}, )"
      R"({"data_type": )" +
      kL16 +
      R"(, "is_pointer": false}, {"data_type": "long", "is_pointer": false}], )"
      R"("return_type": {"data_type": "long", "is_pointer": false}}}, )"
      R"("is_pointer": false, "name": "f"})";
  RunCases({Session(Request(kFixture, "rec_call_pad16", "[" + callback + "]",
                            Return("long")) +
                        R"({"return": 10})" + "\n",
                    0,
                    R"({"callback": "f", "args": [{"a": 1.5}, 2, {"a": 3}, 4]})"
                    "\n" +
                        Response("10"))});
}

// A declared callback keeps its records' field names, however many other
// records the session keeps: once its shapes no longer fit among the kept
// ones they are its own, not the request's text.
TEST(EndToEndRecordsTest, DeclaredCallbacksOwnTheirRecords) {
  std::string requests;
  for (int i = 0; i < 256; ++i) {
    requests += R"({"layout": {"struct": [{"name": "x)" + std::to_string(i) +
                R"(", "data_type": "int"}]}})" + "\n";
  }
  const std::string pair =
      Struct({Field("alpha", "int"), Field("beta", "short")});
  const std::string signature =
      R"({"params": [{"data_type": )" + pair +
      R"(, "is_pointer": false}], "return_type": ""})";
  requests += R"({"declare": {"callback": "d", "function": )" + signature +
              "}}\n" +
              Request(kFixture, "rec_call_pair",
                      List({R"({"data_type": {"function": )" + signature +
                                R"(}, "is_pointer": false, "name": "d", )"
                                R"("value": "d"})",
                            Param("int", "11"), Param("short", "22")}),
                      "\"\"") +
              R"({"return": null, "id": 1})" + "\n";
  RunCases({Session(
      requests, 0,
      "<any>"
      R"({"result": <any>})"
      "\n"
      R"({"callback": "d", "args": [{"alpha": 11, "beta": 22}], "id": 1})"
      "\n" +
          Response("null"))});
}

// A callback's record returned in memory is written in its caller's room
// and nothing after it: packed records of 3, 5, 6 and 7 bytes, each
// followed by five bytes that must keep their 0x5a.
TEST(EndToEndRecordsTest, CallbacksReturnRecordsWithinTheirRoom) {
  if (!RUNS_ON_X86_64) {
    GTEST_SKIP() << "x86-64 returns small packed records in memory";
  }
  struct Returned {
    std::string name;
    std::string type;
    std::string value;
    std::string bytes;  // The record's, as the fixture prints them.
  };
  const std::vector<Returned> records = {
      {"pk3", Packed({Field("a", "char"), Field("b", "short")}),
       R"({"a": 1, "b": -2})", "01feff"},
      {"pk5", kPk5, R"({"c": 3, "i": -40000})", "03c063ffff"},
      {"pk6", Packed({Field("a", "short"), Field("b", "int")}),
       R"({"a": 4, "b": 5})", "040005000000"},
      {"pk7",
       Packed({Field("a", "char"), Field("b", "short"), Field("c", "int")}),
       R"({"a": 6, "b": 7, "c": -1})", "060700ffffffff"},
  };
  std::vector<Case> cases;
  for (const Returned& r : records) {
    const std::string callback =
        R"({"data_type": {"function": {"params": [{"data_type": "double", )"
        R"("is_pointer": false}], "return_type": )" +
        ReturnOf(r.type) + R"(}}, "is_pointer": false, "name": "f"})";
    cases.push_back(Session(
        Request(kFixture, "rec_keep_" + r.name,
                List({callback, Param("double", "1.5")}), TextReturn()) +
            R"({"return": )" + r.value + "}\n",
        0,
        CallbackLine("f", "[1.5]") +
            Response("\"" + r.bytes + " 5a5a5a5a5a\"")));
  }
  RunCases(cases);
}

// Results come back from where C puts them: a union in vector registers, in
// an integer and a vector register; packed structures in memory and in two
// integer registers; a union's value read as each of its fields.
TEST(EndToEndRecordsTest, RecordResultsAreReadAsC) {
  RunCases({
      Ok(CallArgs(kFixture, "rec_ret_udd", List({Param("double", "2.5")}),
                  ReturnOf(kUdd)),
         R"({"d": [2.5, -2.5], "e": 2.5})"),
      Ok(CallArgs(kFixture, "rec_ret_u12", List({Param("float", "1.5")}),
                  ReturnOf(kU12)),
         R"({"f": [1.5, 3.0, 4.5], "i": 1069547520})"),
      Ok(CallArgs(kFixture, "rec_ret_pk5",
                  List({Param("unsigned char", "65"), Param("int", "-7")}),
                  ReturnOf(kPk5)),
         R"({"c": 65, "i": -7})"),
      Ok(CallArgs(kFixture, "rec_ret_bitsw",
                  List({Param("unsigned char", "66"),
                        Param("long long", "-576460752303423488")}),
                  ReturnOf(kBitsw)),
         R"({"c": 66, "x": -576460752303423488})"),
      Ok(CallArgs(kFixture, "rec_ret_pkdd",
                  List({Param("unsigned char", "67"), Param("double", "-0.5")}),
                  ReturnOf(kPkdd)),
         R"({"c": 67, "d": -0.5})"),
      Ok(CallArgs(kFixture, "rec_ret_nested", List({Param("int", "3")}),
                  ReturnOf(kNu)),
         R"({"x": 3.0, "u": {"i": [4, 5], "f": 5.605193857299268e-45}})"),
      Ok(CallArgs(kFixture, "rec_ret_f16", List({Param("float", "-3.25")}),
                  ReturnOf(kF16)),
         R"({"a": -3.25})"),
      Ok(CallArgs(kFixture, "rec_ret_uf2",
                  List({Param("float", "0.25"), Param("float", "8.5")}),
                  ReturnOf(kUf2)),
         R"({"a": 0.25, "b": [0.25, 8.5]})"),
  });
}

// The layouts of records the compiler lays out in ways of its own: zero
// and unnamed bit fields (whose weight on the alignment differs between
// platforms), bit fields that would cross their unit, packing by pragma
// (which caps an alignment asked for) and by attribute (which does not),
// unions of bit fields, a union inside a structure.
TEST(EndToEndRecordsTest, LayoutsAreTheCompilers) {
  auto unnamed = [](const std::string& type, int bits) {
    return R"({"data_type": ")" + type + R"(", "bits": )" +
           std::to_string(bits) + "}";
  };
  const std::string aligned8 = R"(, "align": 8)";
  const std::vector<std::string> records = {
      Struct({Field("c", "char"), unnamed("int", 0), Field("d", "char")}),
      Struct({Field("c", "char"), unnamed("int", 4), Field("d", "char")}),
      Struct({Field("c", "char"), unnamed("long long", 3), Field("d", "char")}),
      Struct({Field("c", "char"), Bits("a", "int", 30), Bits("b", "int", 4)}),
      kBits3,
      R"({"struct": )" +
          List({Field("c", "char"), Bits("a", "int", 20), Bits("b", "int", 20),
                Field("d", "char")}) +
          R"(, "pack": 2})",
      R"({"struct": )" +
          List({Field("c", "char"), unnamed("int", 0), Field("d", "char")}) +
          R"(, "pack": 2})",
      R"({"struct": )" +
          List({Field("c", "char"), Field("x", "int", aligned8)}) +
          R"(, "pack": 2})",
      Packed({Field("c", "char"), Field("x", "int", aligned8)}),
      Union({Field("c", "char"), Bits("b", "int", 3),
             Bits("x", "long long", 40)}),
      Struct({Field("c", "char"),
              R"({"name": "u", "data_type": )" +
                  Union({Field("s", "short"),
                         Field("b", "char", R"(, "count": 3)")}) +
                  "}",
              Bits("x", "long long", 20)}),
      Struct({Bits("f", "bool", 1), Bits("g", "unsigned char", 7),
              Bits("h", "short", 9), Bits("i", "signed char", 2)}),
      R"({"struct": )" +
          List({Field("c", "char"), Field("d", "double", R"(, "align": 16)")}) +
          R"(, "align": 32})",
      Struct({Field("c", "char"),
              R"({"name": "x", "data_type": "int", "bits": 3, "align": 8})"}),
      Packed({Field("c", "char"), unnamed("int", 0), Field("d", "char")}),
  };
  std::string requests, answers;
  for (size_t i = 0; i < records.size(); ++i) {
    Outcome compiler;
    RunLibcall(
        {CallArgs(kFixture, "rec_layout",
                  List({Param("int", std::to_string(i))}), TextReturn())},
        &compiler);
    ASSERT_EQ(compiler.status, 0) << compiler.err;
    // {"result": "TEXT"}: the text, its quotes unescaped.
    std::string text = compiler.out.substr(12, compiler.out.size() - 15);
    for (size_t at = text.find("\\\""); at != std::string::npos;
         at = text.find("\\\"", at + 1)) {
      text.erase(at, 1);
    }
    requests += R"({"layout": )" + records[i] + "}\n";
    answers += Response(text);
  }
  RunCases({Session(requests, 0, answers)});
}

}  // namespace
}  // namespace end_to_end
