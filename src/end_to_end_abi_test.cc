// End-to-end: arguments at the register boundaries of the platform's C
// convention. Each call is compared with the same call made from compiled
// C (the fixture's NAME_c): the answer and every value the function
// printed of what it received must be the same, in a one-shot run, in a
// session, and as requests made from inside a callback.

#include <string>
#include <vector>

#include "end_to_end.h"

namespace end_to_end {
namespace {

// A by-value parameter whose data_type is the JSON text `type`.
std::string ByValue(const std::string& type, const std::string& value,
                    bool variadic = false) {
  // The value is spliced in as it stands, so it must already be JSON text. Signatures() recognises
  // a signed char by the exact opening this writes, so a change to the spelling or spacing here
  // has to be made there too.
  return R"({"data_type": )" + type + R"(, "is_pointer": false, "value": )" +
         value + (variadic ? R"(, "is_variadic": true})" : "}");
}

// Only adds the quotes and escapes nothing, which is enough for plain type names.
std::string Name(const std::string& type) { return "\"" + type + "\""; }

// Each field type goes through Name(), so a field can only be a named scalar here. An array field
// needs FieldOf() with a count, as kB32 does.
std::string StructOf(
    std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string text = R"({"struct": [)";
  bool first = true;
  for (const auto& [name, type] : fields) {
    text += (first ? "" : ", ") + FieldOf(name, Name(type));
    first = false;
  }
  return text + "]}";
}

// Seventeen significant digits bring any finite double back to the same bits when the text is
// parsed. The longest such text, with sign, point and three-digit exponent, is 24 characters and
// fits the buffer. An infinity or NaN would not come out as JSON.
std::string Num(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// These texts must keep the field order and types of the matching structs in kAbiHeader, because
// the C-declared session sends the same values against those declarations.
const std::string kCd = StructOf({{"x", "char"}, {"y", "double"}});
const std::string kLf = StructOf({{"i", "unsigned long"}, {"f", "float"}});
const std::string kId = StructOf({{"i", "int"}, {"d", "double"}});
const std::string kLl = StructOf({{"a", "long"}, {"b", "long"}});
const std::string kDd = StructOf({{"a", "double"}, {"b", "double"}});
const std::string kDl = StructOf({{"d", "double"}, {"l", "long"}});
const std::string kDf = StructOf({{"d", "double"}, {"f", "float"}});
const std::string kFi = StructOf({{"f", "float"}, {"i", "int"}});
const std::string kIF = StructOf({{"a", "int"}, {"b", "float"}});
const std::string kFf = StructOf({{"a", "float"}, {"b", "float"}});
const std::string kFff =
    StructOf({{"a", "float"}, {"b", "float"}, {"c", "float"}});
const std::string kC3 = StructOf({{"a", "char"}, {"b", "char"}, {"c", "char"}});
const std::string kBig =
    StructOf({{"a", "long"}, {"b", "long"}, {"c", "long"}, {"d", "double"}});
// Built with Struct() directly because StructOf() has no place for the element count of 32.
const std::string kB32 = Struct({FieldOf("b", Name("unsigned char"), 32)});
const std::string kHfa4 = StructOf(
    {{"a", "double"}, {"b", "double"}, {"c", "double"}, {"d", "double"}});
const std::string kL3 = StructOf({{"a", "long"}, {"b", "long"}, {"c", "long"}});

std::string Long(long v) { return ByValue(Name("long"), std::to_string(v)); }
std::string Double(double v) { return ByValue(Name("double"), Num(v)); }

// One signature and the arguments the fixture's C caller gives it.
struct Signature {
  // Also the stem of two other names: the C caller is func + "_c", and what the function prints
  // must start with func + ":".
  std::string func;
  // Each element is a complete JSON parameter object, description and value together. AsDeclared()
  // later separates the two.
  std::vector<std::string> params;
  // A complete JSON type object. It is given to both the function and its C caller, so their
  // answer lines can be compared as text.
  std::string return_type;
  // Whether a parameter names a type outside the contract's fourteen
  // (signed char), which only sessions know at the top level.
  bool session_only = false;
};

// The text starts as "[", so a size above 1 means an element has already been written and a comma
// is due. No parameters gives "[]".
std::string ParamList(const std::vector<std::string>& params) {
  std::string text = "[";
  for (const std::string& p : params) {
    text += (text.size() > 1 ? ", " : "") + p;
  }
  return text + "]";
}

// The values must be the ones each NAME_c passes, since what that caller prints is the expected
// result. The order of the entries must be that of kAbiPrototypes, which is matched by index.
std::vector<Signature> Signatures() {
  std::vector<Signature> all;
  // The parameters are scanned before they are moved into the entry; after the move there would be
  // nothing left to scan.
  auto add = [&](std::string func, std::string return_type,
                 std::vector<std::string> params) {
    bool session_only = false;
    for (const std::string& p : params) {
      // rfind with position 0 tests only the start of the text. A signed char inside a struct
      // would not match, because that parameter opens with a struct description instead.
      session_only |= p.rfind(R"({"data_type": "signed char")", 0) == 0;
    }
    all.push_back({std::move(func), std::move(params), std::move(return_type),
                   session_only});
  };
  {
    // On x86-64 System V the five chars leave one integer register, which the struct's char takes,
    // while its double follows the float in the vector registers. One struct is thus split over
    // both register files.
    std::vector<std::string> p;
    for (int i = 1; i <= 5; ++i) {
      p.push_back(ByValue(Name("signed char"), std::to_string(i)));
    }
    p.push_back(ByValue(Name("float"), "6.25"));
    p.push_back(ByValue(kCd, R"({"x": 7, "y": 8.5})"));
    add("abi_c5_f_cd", Return("double"), p);
  }
  {
    // On x86-64 System V each struct takes one integer and one vector register, so six use up the
    // integer registers exactly. On 64-bit ARM each takes two general registers, so four fit and
    // the last two go to the stack.
    std::vector<std::string> p;
    for (int i = 1; i <= 6; ++i) {
      p.push_back(ByValue(
          kLf, Object({{"i", std::to_string(i)}, {"f", Num(i + 0.25)}})));
    }
    add("abi_lf6", Return("float"), p);
  }
  {
    // Two structs more than x86-64 System V has integer registers. The seventh and eighth go to
    // the stack whole, although vector registers for their doubles are still free.
    std::vector<std::string> p;
    for (int i = 1; i <= 8; ++i) {
      p.push_back(ByValue(
          kId, Object({{"i", std::to_string(i)}, {"d", Num(i + 0.5)}})));
    }
    add("abi_id8", Return("double"), p);
  }
  {
    // The variadic values run 5.5, {6, 6.5}, 7.5, {8, 8.5}, 9.5, {10, 10.25}. On x86-64 System V
    // the first struct takes the last integer register; later structs go to the stack while the
    // plain doubles between them still get registers.
    std::vector<std::string> p;
    for (int i = 1; i <= 5; ++i) p.push_back(Long(i));
    for (int i : {6, 8}) {
      p.push_back(ByValue(Name("double"), Num(i - 0.5), true));
      p.push_back(ByValue(
          kId, Object({{"i", std::to_string(i)}, {"d", Num(i + 0.5)}}), true));
    }
    p.push_back(ByValue(Name("double"), "9.5", true));
    p.push_back(ByValue(kLf, R"({"i": 10, "f": 10.25})", true));
    add("abi_l5_var", Return("double"), p);
  }
  {
    // The struct needs two integer registers when x86-64 System V has one left, so it goes to the
    // stack whole and the long after it takes that register. Arguments are then no longer placed
    // in their written order.
    std::vector<std::string> p;
    for (int i = 1; i <= 5; ++i) p.push_back(Long(i));
    p.push_back(ByValue(kLl, R"({"a": 6, "b": 7})"));
    p.push_back(Long(8));
    add("abi_l5_ll_l", Return("long"), p);
  }
  {
    // The vector-register counterpart of the case before. With one register left the two-double
    // struct goes to the stack; the final double then takes that register on x86-64 System V, but
    // follows the struct to the stack on 64-bit ARM.
    std::vector<std::string> p;
    for (int i = 1; i <= 7; ++i) p.push_back(Double(i + 0.5));
    p.push_back(ByValue(kDd, R"({"a": 8.5, "b": 9.5})"));
    p.push_back(Double(10.5));
    add("abi_d7_dd_d", Return("double"), p);
  }
  // Seven doubles leave one vector register for the struct {8.25, 9}, with 10 as the last long.
  // Eight leave none, so on x86-64 System V the struct {9.25, 10} goes to the stack and its long
  // uses no integer register, leaving the first one to 11.
  for (int doubles : {7, 8}) {
    std::vector<std::string> p;
    for (int i = 1; i <= doubles; ++i) p.push_back(Double(i + 0.5));
    p.push_back(ByValue(kDl, Object({{"d", Num(doubles + 1.25)},
                                     {"l", std::to_string(doubles + 2)}})));
    p.push_back(Long(doubles + 3));
    add(doubles == 7 ? "abi_d7_dl_l" : "abi_d8_dl_l", Return("double"), p);
  }
  {
    // The longs use up the x86-64 System V integer registers, and each struct then takes two
    // vector registers. Four structs fit, {0.5, 0.25} to {3.5, 3.25}, and the other six go to the
    // stack.
    std::vector<std::string> p;
    for (int i = 1; i <= 6; ++i) p.push_back(Long(i));
    for (int i = 0; i < 10; ++i) {
      p.push_back(
          ByValue(kDf, Object({{"d", Num(i + 0.5)}, {"f", Num(i + 0.25)}})));
    }
    add("abi_l6_df10", Return("double"), p);
  }
  {
    // The leading 9 is the count of doubles that follow and must agree with the loop. Nine is one
    // more than the eight vector registers, so on x86-64 System V the last, 8.5, is read from the
    // stack.
    std::vector<std::string> p = {ByValue(Name("int"), "9")};
    for (int i = 0; i < 9; ++i) {
      p.push_back(ByValue(Name("double"), Num(i + 0.5), true));
    }
    add("abi_var_d9", Return("double"), p);
  }
  {
    // A 32-byte result is returned through memory. On x86-64 System V its hidden address takes the
    // first integer register, so the four longs and the struct's int use the remaining five and
    // the final 7 goes to the stack.
    std::vector<std::string> p;
    for (int i = 1; i <= 4; ++i) p.push_back(Long(i));
    p.push_back(Double(5.5));
    p.push_back(ByValue(kId, R"({"i": 6, "d": 6.5})"));
    p.push_back(Long(7));
    add("abi_big_ret", R"({"data_type": )" + kBig + R"(, "is_pointer": false})",
        p);
  }
  {
    // Both register files are full before the struct arrives, so it is passed on the stack, yet on
    // x86-64 System V the same type comes back in one vector and one integer register.
    std::vector<std::string> p;
    for (int i = 1; i <= 6; ++i) p.push_back(Long(i));
    for (int i = 7; i <= 14; ++i) p.push_back(Double(i + 0.5));
    p.push_back(ByValue(kDl, R"({"d": 15.5, "l": 16})"));
    add("abi_dl_ret", R"({"data_type": )" + kDl + R"(, "is_pointer": false})",
        p);
  }
  {
    // On x86-64 System V four of the three-float structs fill the vector registers and six of the
    // three-char structs fill the integer ones, so the last of each kind spills. The two 8-byte
    // structs after them find no register left.
    std::vector<std::string> p;
    for (int x = 0; x < 5; ++x) {
      p.push_back(ByValue(kFff, Object({{"a", Num(x + 0.25)},
                                        {"b", Num(x + 0.5)},
                                        {"c", Num(x + 0.75)}})));
    }
    for (int x = 0; x < 7; ++x) {
      p.push_back(ByValue(kC3, Object({{"a", std::to_string(x + 1)},
                                       {"b", std::to_string(x + 11)},
                                       {"c", std::to_string(x + 21)}})));
    }
    p.push_back(ByValue(kFf, R"({"a": 1.5, "b": 2.5})"));
    p.push_back(ByValue(kFi, R"({"f": 3.5, "i": 4})"));
    add("abi_small", Return("double"), p);
  }
  // The int and the float share eight bytes, which x86-64 System V passes in one integer register.
  // The float half must therefore not be sent to a vector register, though the plain double
  // between the structs is.
  add("abi_i_f", Return("double"),
      {ByValue(kIF, R"({"a": 40, "b": 2.5})"), Double(0.5),
       ByValue(kIF, R"({"a": 3, "b": 0.25})")});
  {
    // Byte y of struct x is (x * 32 + y) % 256, which keeps it in unsigned char range: struct 1
    // starts at 32, and struct 8 repeats struct 0. Structs of this size are copied to the stack on
    // x86-64 System V and passed by address on 64-bit ARM.
    std::vector<std::string> p;
    for (int x = 0; x < 16; ++x) {
      std::string bytes =
          ListOf(32, [&](int y) { return std::to_string((x * 32 + y) % 256); });
      p.push_back(ByValue(kB32, Object({{"b", bytes}})));
    }
    add("abi_b32x16", Return("int"), p);
  }
  {
    // Aimed at 64-bit ARM, where each four-double struct takes four vector registers, so two fit
    // and the third goes to the stack. The three-long structs go by address, and nine addresses
    // are one more than the eight general registers.
    std::vector<std::string> p;
    for (int x = 0; x < 3; ++x) {
      p.push_back(ByValue(kHfa4, Object({{"a", Num(x + 0.5)},
                                         {"b", Num(x + 1.5)},
                                         {"c", Num(x + 2.5)},
                                         {"d", Num(x + 3.5)}})));
    }
    for (int x = 0; x < 9; ++x) {
      p.push_back(ByValue(kL3, Object({{"a", std::to_string(x + 1)},
                                       {"b", std::to_string(x + 11)},
                                       {"c", std::to_string(x + 21)}})));
    }
    add("abi_hfa_l3", Return("double"), p);
  }
  // All four are narrower than int, with a negative value among them so that a wrong extension
  // would show.
  add("abi_schar", Return("int"),
      {ByValue(Name("signed char"), "-100"), ByValue(Name("short"), "30000"),
       ByValue(Name("unsigned char"), "100"),
       ByValue(Name("unsigned short"), "100")});
  return all;
}

// What the C caller's call gave: its answer line and what the function
// printed of its arguments.
struct Truth {
  // Standard output of the C caller's run.
  std::string answer;
  // Standard error of the same run.
  std::string seen;
};

// The checks do not stop the loop, and an entry is added even after a failure, so truths[i] stays
// paired with signatures[i].
std::vector<Truth> TruthsFromC(const std::vector<Signature>& signatures) {
  std::vector<Truth> truths;
  for (const Signature& s : signatures) {
    Outcome o;
    RunLibcall({CallArgs(kFixture, s.func + "_c", "[]", s.return_type)}, &o);
    EXPECT_EQ(o.status, 0) << s.func << "_c: " << o.err;
    // Without this, a function that printed nothing would give an empty expectation, and a
    // comparison with it would show nothing about the arguments.
    EXPECT_EQ(o.err.rfind(s.func + ":", 0), 0u) << o.err;
    truths.push_back({o.out, o.err});
  }
  return truths;
}

TEST(EndToEndAbiTest, OneShotCallsPlaceArgumentsAsC) {
  std::vector<Signature> signatures = Signatures();
  std::vector<Truth> truths = TruthsFromC(signatures);
  std::vector<Case> cases;
  // Runs by index because truths is parallel to signatures; skipping an entry must not shift the
  // pairing.
  for (size_t i = 0; i < signatures.size(); ++i) {
    const Signature& s = signatures[i];
    if (s.session_only) continue;
    cases.push_back(
        {CallArgs(kFixture, s.func, ParamList(s.params), s.return_type), 0,
         truths[i].answer, truths[i].seen});
  }
  RunCases(cases);
}

TEST(EndToEndAbiTest, SessionCallsAndNestedCallsPlaceArgumentsAsC) {
  std::vector<Signature> signatures = Signatures();
  std::vector<Truth> truths = TruthsFromC(signatures);
  std::string requests;
  std::string answers;
  std::string seen;
  for (size_t i = 0; i < signatures.size(); ++i) {
    const Signature& s = signatures[i];
    // Each function is called twice in a row, once with the arguments placed from JSON and once
    // through its C caller. Both must give the same text, which is why each truth is added twice
    // below.
    requests += Request(kFixture, s.func, ParamList(s.params), s.return_type) +
                Request(kFixture, s.func + "_c", "[]", s.return_type);
    answers += truths[i].answer + truths[i].answer;
    seen += truths[i].seen + truths[i].seen;
  }
  const std::string int_type = R"({"data_type": "int", "is_pointer": false})";
  // The fixture calls f with 0. Until the host sends the return line, further requests are
  // answered, so their answers fall between the callback line and the final response of 5.
  const std::string callback = R"({"data_type": {"function": {"params": [)" +
                               int_type + R"(], "return_type": )" + int_type +
                               R"(}}, "is_pointer": false, "name": "f"})";
  RunCases({
      // Twice: the second time every structure's shape is the session's
      // kept one, and so is how the convention places it.
      Session(requests + requests, 0, answers + answers, seen + seen),
      // The same requests made by the host while a callback waits.
      Session(
          Request(kFixture, "abi_nest", "[" + callback + "]", Return("int")) +
              requests + "{\"return\": 5}\n",
          0, "{\"callback\": \"f\", \"args\": [0]}\n" + answers + Response("5"),
          seen),
  });
}

// The C declarations of the fixture's functions above, as its source has
// them.
const char kAbiHeader[] =
    "struct cd { char x; double y; };"
    "struct lf { unsigned long i; float f; };"
    "struct id { int i; double d; };"
    "struct ll { long a; long b; };"
    "struct dd { double a; double b; };"
    "struct dl { double d; long l; };"
    "struct df { double d; float f; };"
    "struct fi { float f; int i; };"
    "struct i_f { int a; float b; };"
    "struct ff { float a; float b; };"
    "struct fff { float a; float b; float c; };"
    "struct c3 { char a; char b; char c; };"
    "struct big { long a; long b; long c; double d; };"
    "struct b32 { unsigned char b[32]; };"
    "struct hfa4 { double a; double b; double c; double d; };"
    "struct l3 { long a; long b; long c; };";
// Entry i belongs to entry i of Signatures(). These texts, like kAbiHeader, are put between JSON
// quotes without escaping, so they must hold no double quote, backslash or line break.
const std::pair<const char*, const char*> kAbiPrototypes[] = {
    {"abi_c5_f_cd",
     "double abi_c5_f_cd(char a, char b, char c, char d, char e, float f, "
     "struct cd g);"},
    {"abi_lf6",
     "float abi_lf6(struct lf a, struct lf b, struct lf c, struct lf d, "
     "struct lf e, struct lf f);"},
    {"abi_id8",
     "double abi_id8(struct id a, struct id b, struct id c, struct id d, "
     "struct id e, struct id f, struct id g, struct id h);"},
    {"abi_l5_var",
     "double abi_l5_var(long a, long b, long c, long d, long e, ...);"},
    {"abi_l5_ll_l",
     "long abi_l5_ll_l(long a, long b, long c, long d, long e, struct ll f, "
     "long g);"},
    {"abi_d7_dd_d",
     "double abi_d7_dd_d(double a, double b, double c, double d, double e, "
     "double f, double g, struct dd h, double i);"},
    {"abi_d7_dl_l",
     "double abi_d7_dl_l(double a, double b, double c, double d, double e, "
     "double f, double g, struct dl h, long i);"},
    {"abi_d8_dl_l",
     "double abi_d8_dl_l(double a, double b, double c, double d, double e, "
     "double f, double g, double h, struct dl i, long j);"},
    {"abi_l6_df10",
     "double abi_l6_df10(long a, long b, long c, long d, long e, long f, "
     "struct df s0, struct df s1, struct df s2, struct df s3, struct df s4, "
     "struct df s5, struct df s6, struct df s7, struct df s8, struct df s9);"},
    {"abi_var_d9", "double abi_var_d9(int count, ...);"},
    {"abi_big_ret",
     "struct big abi_big_ret(long a, long b, long c, long d, double e, "
     "struct id f, long g);"},
    {"abi_dl_ret",
     "struct dl abi_dl_ret(long a, long b, long c, long d, long e, long f, "
     "double g, double h, double i, double j, double k, double l, double m, "
     "double n, struct dl o);"},
    {"abi_small",
     "double abi_small(struct fff a, struct fff b, struct fff c, struct fff d, "
     "struct fff e, struct c3 f, struct c3 g, struct c3 h, struct c3 i, "
     "struct c3 j, struct c3 k, struct c3 l, struct ff m, struct fi n);"},
    {"abi_i_f", "double abi_i_f(struct i_f a, double x, struct i_f b);"},
    {"abi_b32x16",
     "int abi_b32x16(struct b32 a, struct b32 b, struct b32 c, struct b32 d, "
     "struct b32 e, struct b32 f, struct b32 g, struct b32 h, struct b32 i, "
     "struct b32 j, struct b32 k, struct b32 l, struct b32 m, struct b32 n, "
     "struct b32 o, struct b32 p);"},
    {"abi_hfa_l3",
     "double abi_hfa_l3(struct hfa4 a, struct hfa4 b, struct hfa4 c, "
     "struct l3 d, struct l3 e, struct l3 f, struct l3 g, struct l3 h, "
     "struct l3 i, struct l3 j, struct l3 k, struct l3 l);"},
    {"abi_schar",
     "int abi_schar(signed char a, short b, unsigned char c, "
     "unsigned short d);"},
};

// A function declared once, in JSON or in C, and called by handle with its
// values alone, places its arguments as compiled C does: the same answers
// and the same arguments seen as the C callers' of each signature.
TEST(EndToEndAbiTest, DeclaredCallsPlaceArgumentsAsC) {
  std::vector<Signature> signatures = Signatures();
  std::vector<Truth> truths = TruthsFromC(signatures);
  // Must come before the loop, which indexes kAbiPrototypes by the position in signatures.
  ASSERT_EQ(signatures.size(), std::size(kAbiPrototypes));
  std::string json_requests, json_answers, c_requests, c_answers, seen;
  // The struct definitions are declared first, since the prototypes sent later in the session
  // refer to them by tag.
  c_requests =
      R"({"declare": {"c": )" + std::string("\"") + kAbiHeader + "\"}}\n";
  c_answers = R"({"result": {"types": <any>}})"
              "\n";
  for (size_t i = 0; i < signatures.size(); ++i) {
    const Signature& s = signatures[i];
    ASSERT_EQ(s.func, kAbiPrototypes[i].first);
    // Splits the parameters into descriptions for the declaration and values for the call.
    // Variadic arguments are kept apart, and their presence alone decides whether the JSON
    // declaration is marked variadic.
    DeclaredCall call = AsDeclared(s.params);
    // Handles are expected to count up from 1 in the order functions are declared. Declaring the
    // structs uses none, so both sessions share the same numbers.
    int handle = static_cast<int>(i) + 1;
    json_requests += R"({"declare": {"lib_path": ")" + kFixture +
                     R"(", "func_name": ")" + s.func + R"(", "params": )" +
                     call.descriptions + R"(, "return_type": )" +
                     s.return_type +
                     (call.varargs.empty() ? "" : R"(, "variadic": true)") +
                     "}}\n" + CallByHandle(handle, call);
    json_answers += Response(std::to_string(handle)) + truths[i].answer;
    c_requests += R"({"declare": {"lib_path": ")" + kFixture + R"(", "c": ")" +
                  kAbiPrototypes[i].second + "\"}}\n" +
                  CallByHandle(handle, call);
    c_answers += R"({"result": {"id": )" + std::to_string(handle) +
                 ", <any>}}\n" + truths[i].answer;
    // Added once per signature, because each session calls each function once and both must print
    // the same text.
    seen += truths[i].seen;
  }
  RunCases({Session(json_requests, 0, json_answers, seen),
            Session(c_requests, 0, c_answers, seen)});
}

TEST(EndToEndAbiTest, SignedCharCrossesCallbacks) {
  // The same type is used for the callback's parameter and its result, so the sign has to survive
  // in both directions.
  const std::string schar =
      R"({"data_type": "signed char", "is_pointer": false})";
  const std::string callback = R"({"data_type": {"function": {"params": [)" +
                               schar + R"(], "return_type": )" + schar +
                               R"(}}, "is_pointer": false, "name": "f"})";
  // Negative values expose a missing sign extension: read as unsigned bytes, -100 would show as
  // 156 and -101 as 155.
  RunCases({
      Session(Request(kFixture, "abi_apply_schar",
                      "[" + callback + ", " + Param("int8_t", "-100") + "]",
                      Return("int")) +
                  "{\"return\": -101}\n",
              0,
              "{\"callback\": \"f\", \"args\": [-100]}\n" + Response("-101")),
  });
}

// A callee built by clang reads a signed char argument as a sign-extended
// int: the caller must have extended it (as Apple's arm64 convention
// requires everywhere).
TEST(EndToEndAbiTest, SignedCharReachesAClangBuiltCallee) {
  // The expected answers are the sums of the arguments: -100 + 30000 + 100 + 100 is 30100, and -1
  // - 1 + 255 + 65535 is 65788. Zero-extending the -100 would give 30356 instead. The second call
  // uses the fixed-width type names and the largest unsigned values, which must not be
  // sign-extended.
  const std::string library = CLANG_CALLEE_LIBRARY;
  // A build with no such library skips the test rather than failing it.
  if (library.empty()) {
    GTEST_SKIP() << "no clang-built callee in this build";
  }
  // In a session: a one-shot run's names are the contract's, which have no
  // signed char.
  RunCases({Session(
      Request(
          library, "clang_schar",
          List({Param("signed char", "-100"), Param("short", "30000"),
                Param("unsigned char", "100"), Param("unsigned short", "100")}),
          Return("int")) +
          Request(library, "clang_schar",
                  List({Param("int8_t", "-1"), Param("int16_t", "-1"),
                        Param("uint8_t", "255"), Param("uint16_t", "65535")}),
                  Return("int")),
      0, Response("30100") + Response("65788"))});
}

}  // namespace
}  // namespace end_to_end
