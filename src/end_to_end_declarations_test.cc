// Declarations end to end: functions declared once, in JSON or in C, and
// called by handle, answer as the same calls made in full do; named types;
// the faults of declarations and of calls by handle.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

// One function called three ways: in full, declared in JSON, declared in C.
struct Way {
  std::string library;
  std::string c;             // Its prototype.
  std::string descriptions;  // Its parameters without values, JSON.
  // JSON text, like the other descriptions; the text "" stands for a function without a result.
  std::string return_type;
  std::string args;    // The values, one a parameter.
  std::string params;  // The full call's parameters.
  std::string answer;  // What each way answers.
  bool variadic = false;
  // Values with their types, since the declaration says nothing about them. Empty for a function
  // that is not variadic.
  std::string varargs = "";
};

// The C text goes between JSON quotes as it is, so it must hold no quote, backslash or line break.
// The newline at the end closes the request, as a session reads one request a line.
std::string DeclareC(const std::string& library, const std::string& c) {
  return R"({"declare": {"lib_path": ")" + library + R"(", "c": ")" + c +
         "\"}}\n";
}

// The varargs member is left out when there are none, because an empty list is already a fault for
// a function that is not variadic.
std::string CallLine(int handle, const std::string& args,
                     const std::string& varargs = "") {
  return R"({"call": )" + std::to_string(handle) + R"(, "args": )" + args +
         (varargs.empty() ? "" : R"(, "varargs": )" + varargs) + "}\n";
}

const std::string kInt = R"({"data_type": "int", "is_pointer": false})";
const std::string kDouble = R"({"data_type": "double", "is_pointer": false})";

// Functions of the C library, libm, zlib and the fixtures: declared in C
// and in JSON, each answers as the full call does.
TEST(EndToEndDeclarationsTest, DeclaredCallsAnswerAsFullCalls) {
  const std::vector<Way> ways = {
      {kLibm, "double frexp(double x, _Out_ int *exp)",
       R"([{"data_type": "double", "is_pointer": false, "name": "x"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "exp"}])",
       kDouble, "[8, null]",
       List({Param("double", "8"), Out("int", "0", "\"exp\"")}),
       Response("0.5, \"out_params\": [{\"name\": \"exp\", \"data_type\": "
                "\"int\", \"value\": 4}]")},
      {kLibm, "double modf(double x, double *integral)",
       R"([{"data_type": "double", "is_pointer": false, "name": "x"}, )"
       R"({"data_type": "double", "is_pointer": true, "is_in": false, "name": "integral"}])",
       kDouble, "[-3.25, 0]",
       List({Param("double", "-3.25"), Out("double", "0", "\"integral\"")}),
       Response("-0.25, \"out_params\": [{\"name\": \"integral\", "
                "\"data_type\": \"double\", \"value\": -3.0}]")},
      {kLibc, "size_t strlen(const char *s)",
       R"([{"data_type": "char", "is_pointer": false, "name": "s"}])",
       R"({"data_type": "size_t", "is_pointer": false})", R"(["h\u00e9llo"])",
       List({Param("char", R"("h\u00e9llo")")}), Response("6")},
      // A pointer to a pointer: an address, passed as given (here null:
      // strtol leaves no end).
      {kLibc, "long strtol(const char *s, char **end, int base)",
       R"([{"data_type": "char", "is_pointer": false, "name": "s"}, )"
       R"({"data_type": "void", "is_pointer": true, "name": "end"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "base"}])",
       R"({"data_type": "long", "is_pointer": false})",
       R"(["-42 apples", 0, 10])",
       List({Param("char", R"("-42 apples")"), Param("unsigned long", "0"),
             Param("int", "10")}),
       Response("-42")},
      // _Inout_ on a pointer to a pointer: a box of an address, sent (here
      // 0) and reported (where strtol left the end), never an address alone.
      {kLibc, "long strtol(const char *s, _Inout_ char **end, int base)",
       R"([{"data_type": "char", "is_pointer": false, "name": "s"}, )"
       R"({"data_type": "unsigned long", "is_pointer": true, "is_in": false, "name": "end"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "base"}])",
       R"({"data_type": "long", "is_pointer": false})",
       R"(["-42 apples", 0, 10])",
       List({Param("char", R"("-42 apples")"),
             Out("unsigned long", "0", "\"end\""), Param("int", "10")}),
       Response("-42, \"out_params\": [{\"name\": \"end\", \"data_type\": "
                "\"unsigned long\", \"value\": <any>}]")},
      {kLibz,
       "unsigned long crc32(unsigned long crc, const unsigned char buf[], "
       "unsigned int len)",
       R"([{"data_type": "unsigned long", "is_pointer": false, "name": "crc"}, )"
       R"({"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64", "name": "buf"}, )"
       R"({"data_type": "unsigned int", "is_pointer": false, "name": "len"}])",
       R"({"data_type": "unsigned long", "is_pointer": false})",
       R"([0, "aGVsbG8=", 5])",
       List({Param("unsigned long", "0"),
             R"({"data_type": "unsigned char", "is_pointer": true, )"
             R"("count": 5, "encoding": "base64", "value": "aGVsbG8="})",
             Param("unsigned int", "5")}),
       Response("907060870")},
      {kLibz, "const char *zlibVersion(void)", "[]", TextReturn(), "[]", "[]",
       Response("<any>")},
      {kFixture, "int add_and_store(int a, int b, int *sum)",
       R"([{"data_type": "int", "is_pointer": false, "name": "a"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "b"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "sum"}])",
       kInt, "[6, 7, 0]",
       List({Param("int", "6"), Param("int", "7"), Out("int", "0", "\"sum\"")}),
       Response("42, \"out_params\": [{\"name\": \"sum\", \"data_type\": "
                "\"int\", \"value\": 13}]")},
      // _Inout_ boxes: each argument sent, each box reported.
      {kFixture, "void swap_ints(_Inout_ int *a, _Inout_ int *b)",
       R"([{"data_type": "int", "is_pointer": true, "is_in": false, "name": "a"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "b"}])",
       R"("")", "[3, 4]",
       List({Out("int", "3", "\"a\""), Out("int", "4", "\"b\"")}),
       Response("null, \"out_params\": [{\"name\": \"a\", \"data_type\": "
                "\"int\", \"value\": 4}, {\"name\": \"b\", \"data_type\": "
                "\"int\", \"value\": 3}]")},
      {kFixture, "void scale(double values[], int count, double factor)",
       R"([{"data_type": "double", "is_pointer": true, "count": null, "is_in": false, "name": "values"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "count"}, )"
       R"({"data_type": "double", "is_pointer": false, "name": "factor"}])",
       R"("")", "[[1.5, -2, 0.25], 3, 2]",
       List({Counted("double", "3", "[1.5, -2, 0.25]", "\"values\""),
             Param("int", "3"), Param("double", "2")}),
       Response("null, \"out_params\": [{\"name\": \"values\", \"data_type\": "
                "\"double\", \"value\": [3.0, -4.0, 0.5]}]")},
      {kLibc, "int snprintf(char *buf, size_t size, const char *format, ...)",
       R"([{"data_type": "char", "is_pointer": true, "count": null, "is_in": false, "name": "buf"}, )"
       R"({"data_type": "size_t", "is_pointer": false, "name": "size"}, )"
       R"({"data_type": "char", "is_pointer": false, "name": "format"}])",
       kInt, R"(["..........", 11, "%d %s"])",
       List(
           {Counted("char", "11", R"("..........")", "\"buf\""),
            Param("size_t", "11"), Param("char", R"("%d %s")"),
            R"({"data_type": "int", "is_pointer": false, "value": 42, "is_variadic": true})",
            R"({"data_type": "char", "is_pointer": false, "value": "x", "is_variadic": true})"}),
       Response("4, \"out_params\": [{\"name\": \"buf\", \"data_type\": "
                "\"char\", \"value\": \"42 x\"}]"),
       true,
       R"([{"data_type": "int", "is_pointer": false, "value": 42}, )"
       R"({"data_type": "char", "is_pointer": false, "value": "x"}])"},
      // One name in two libraries, one after the other: each library's own
      // function answers.
      {kWhichA, "int which(void)", "[]", kInt, "[]", "[]", Response("1")},
      {kWhichB, "int which(void)", "[]", kInt, "[]", "[]", Response("2")},
      {kWhichA, "int which(void)", "[]", kInt, "[]", "[]", Response("1")},
  };
  std::string full, full_answers, json, json_answers, c, c_answers;
  int handle = 0;
  for (const Way& w : ways) {
    std::string name = w.c.substr(0, w.c.find('('));
    name = name.substr(name.rfind(' ') + 1);
    if (name[0] == '*') name = name.substr(1);
    full += Request(w.library, name, w.params, w.return_type);
    full_answers += w.answer;
    ++handle;
    json += R"({"declare": {"lib_path": ")" + w.library +
            R"(", "func_name": ")" + name + R"(", "params": )" +
            w.descriptions + R"(, "return_type": )" + w.return_type +
            (w.variadic ? R"(, "variadic": true)" : "") + "}}\n" +
            CallLine(handle, w.args, w.varargs);
    json_answers += Response(std::to_string(handle)) + w.answer;
    c += DeclareC(w.library, w.c) + CallLine(handle, w.args, w.varargs);
    // The C is read as the JSON above.
    c_answers += R"({"result": {"id": )" + std::to_string(handle) +
                 R"(, "func_name": ")" + name + R"(", "params": )" +
                 w.descriptions + R"(, "return_type": )" + w.return_type +
                 (w.variadic ? R"(, "variadic": true)" : "") + "}}\n" +
                 w.answer;
  }
  RunCases({Session(full, 0, full_answers), Session(json, 0, json_answers),
            Session(c, 0, c_answers)});
}

}  // namespace

namespace {

// A declaration's faults, and a call's by handle: each an error document
// naming its place, the session going on, nothing declared by a fault.
TEST(EndToEndDeclarationsTest, FaultsOfDeclarationsAndCalls) {
  const std::string abs_json =
      R"({"declare": {"lib_path": ")" + kLibc +
      R"(", "func_name": "abs", "params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}})"
      "\n";
  const std::pair<std::string, std::string> cases[] = {
      // Declarations.
      {R"({"declare": {"lib_pth": "x", "func_name": "f", "params": [], "return_type": ""}})",
       R"(declare: unknown member \"lib_pth\" (did you mean \"lib_path\"?))"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "params": [], "return_type": ""}})",
       "declare: 'func_name'"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "abs", "params": [{"data_type": "int", "is_pointer": false, "value": 1}], "return_type": ""}})",
       R"(declare: parameter 1: unknown member \"value\")"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "abs", "params": [{"data_type": "int", "is_pointer": false, "count": null}], "return_type": ""}})",
       "declare: parameter 1: count is only for pointer parameters"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "abs", "params": [{"data_type": "doubel", "is_pointer": false}], "return_type": ""}})",
       R"(declare: parameter 1: unknown type \"doubel\")"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "abs", "params": [], "return_type": {"data_type": "doubel"}}})",
       R"(declare: return_type: unknown type \"doubel\")"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "abs", "params": [], "return_type": "", "variadic": true}})",
       "declare: a variadic function needs a fixed parameter before its "
       "varargs"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"(", "func_name": "no_such_function_here", "params": [], "return_type": ""}})",
       "<any>no_such_function_here<any>"},
      {R"({"declare": {"lib_path": ")" + kLibc +
           R"x(", "c": "int abs(doubel)"}})x",
       R"(c: 1:9: expected a type, found \"doubel\")"},
      {R"x({"declare": {"c": "int abs(int)"}})x",
       "declare: 'lib_path' (a function is declared)"},
      {R"({"declare": {"type": "int", "data_type": "long"}})",
       R"(declare: the type name \"int\" is taken: a name once given keeps )"
       R"(its meaning for the session)"},
      {[] {
         std::string text;
         for (int i = 0; i <= 65536; ++i) {
           text += "typedef int *p" + std::to_string(i) + ";";
         }
         return R"({"declare": {"c": ")" + text + "\"}}";
       }(),
       "declare: c: a session declares at most 65536 typedefs and structure "
       "tags"},
      {R"({"declare": {"type": "t", "data_type": "long", "struct": []}})",
       "declare: a type is declared with a data_type or a struct, one of "
       "them"},
      // Calls by handle: the first successful declaration above is 1.
      {abs_json, "<declared>"},
      {R"({"call": 2, "args": [1]})", "call: no function is declared as 2"},
      {R"({"call": 0, "args": [1]})",
       "call: a handle is a positive integer, not 0"},
      {R"({"call": "1", "args": [1]})",
       R"(call: a handle is a positive integer, not \"1\")"},
      {R"({"call": 1, "args": [1, 2]})",
       "call: the function takes 1 argument, not 2"},
      {R"({"call": 1, "args": {}})",
       "call: args must be a list of the arguments"},
      {R"({"call": 1, "args": [1.5]})",
       "args 1: cannot convert 1.5 to int: an integer is required"},
      {R"({"call": 1, "args": [1,]})",
       "request: invalid JSON: unexpected character ']' at line 1, column 24 "
       "(char 23)"},
      {R"({"call": 1, "args": [1], "varargs": []})",
       "call: varargs are for a function declared variadic"},
      {R"({"call": 1, "args": [1], "lib_path": "x"})",
       "request: a line holds one request: a call, a memory request, declare, "
       "call or undeclare"},
      {R"({"args": [1]})", "request: args and varargs are for call"},
      {R"({"undeclare": 5})", "undeclare: no function is declared as 5"},
      {R"({"undeclare": 1})", "<undeclared>"},
      {R"({"call": 1, "args": [1]})", "call: no function is declared as 1"},
  };
  std::string requests, answers;
  int calls = 0;
  for (const auto& [request, message] : cases) {
    requests += request + (request.back() == '\n' ? "" : "\n") + kCountCall;
    if (message == "<declared>") {
      answers += Response("1");
    } else if (message == "<undeclared>") {
      answers += Response("null");
    } else {
      answers += ErrorDocument(message);
    }
    answers += Response(std::to_string(++calls));
  }
  RunCases({Session(requests, 0, answers)});
}

// What a call by handle gives for what a full call would need written out:
// an output box given null starts at zero, a count left open is its
// argument's length (a text's bytes and its NUL, an array's elements,
// base64's bytes).
TEST(EndToEndDeclarationsTest, NullOutputsAndOpenCounts) {
  const std::string fixture = kFixture;
  RunCases({Session(
      DeclareC(kLibm, "double frexp(double x, _Out_ int *exp)") +
          CallLine(1, "[8, null]") +
          DeclareC(kLibc, "char *strcpy(char *dest, const char *src)") +
          CallLine(2, R"(["......", "hello"])") +
          R"({"declare": {"lib_path": ")" + kLibz +
          R"(", "func_name": "crc32", "params": [{"data_type": "unsigned long", "is_pointer": false}, {"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64"}, {"data_type": "unsigned int", "is_pointer": false}], "return_type": {"data_type": "unsigned long", "is_pointer": false}}})"
          "\n" +
          CallLine(3, R"([0, "aGVsbG8=", 5])") +
          // No buffer at all: crc32's initial value, as zlib gives it.
          CallLine(3, "[0, null, 0]") + CallLine(2, "[true, \"x\"]"),
      0,
      R"({"result": {"id": 1, <any>}})"
      "\n" +
          Response("0.5, \"out_params\": [{\"name\": \"exp\", \"data_type\": "
                   "\"int\", \"value\": 4}]") +
          R"({"result": {"id": 2, <any>}})"
          "\n" +
          Response("\"hello\", \"out_params\": [{\"name\": \"dest\", "
                   "\"data_type\": \"char\", \"value\": \"hello\"}]") +
          Response("3") + Response("907060870") + Response("0") +
          ErrorDocument("args 1: a count left open is the argument's length: "
                        "an array or a text, not true"))});
}

// Every pointer form a declaration has, given each kind of argument, as
// the fixture's C functions see them: null the null pointer (an output box
// its box), a number or {"address": N} an address passed as it is (and
// never reported), a value copied in for the call and reported unless
// const, nothing (null) for an output box. Each function tells what it
// got: -1 for the null pointer, the address as it came, or its values.
TEST(EndToEndDeclarationsTest, PointersAsCMeansThem) {
  struct Row {
    std::string c;  // The prototype, of testlib/pointers.c.
    std::string args;
    std::string answer;  // Its result, and its out_params when reported.
  };
  const std::string rec = R"({"a": 1, "b": 3.0})";
  const std::vector<Row> rows = {
      // A text: null, an address, a value.
      {"long pf_text_length(const char *s)", "[null]", "-1"},
      {"uintptr_t pf_address(const char *s)", "[4096]", "4096"},
      {"uintptr_t pf_address(const char *s)", R"([{"address": 4096}])", "4096"},
      {"long pf_text_length(const char *s)", R"(["hello"])", "5"},
      // A text buffer, reported.
      {"int pf_fill_text(char *buf)", "[null]", "-1"},
      {"uintptr_t pf_address(char *buf)", "[4096]", "4096"},
      {"int pf_fill_text(char *buf)", R"(["...."])",
       R"(2, "out_params": [{"name": "buf", "data_type": "char", "value": "pf"}])"},
      // Bytes, input and reported (void *), in base64.
      {"long pf_byte_sum(const unsigned char *b, size_t n)", "[null, 0]", "-1"},
      {"uintptr_t pf_address(const unsigned char *b)", "[4096]", "4096"},
      {"long pf_byte_sum(const unsigned char *b, size_t n)", R"(["AQID", 3])",
       "6"},
      {"int pf_bump_bytes(void *b, size_t n, int k)", "[null, 0, 1]", "-1"},
      {"uintptr_t pf_address(void *b)", "[4096]", "4096"},
      {"int pf_bump_bytes(void *b, size_t n, int k)", R"(["AQID", 3, 1])",
       R"(3, "out_params": [{"name": "b", "data_type": "unsigned char", "value": "AgME"}])"},
      // A typed array: a list as long as it, one value, reported; null is
      // its box at zero, {"address": 0} the null pointer.
      {"long pf_double_ints(int *v, int n)", R"([[1, 2, 3], 3])",
       R"(6, "out_params": [{"name": "v", "data_type": "int", "value": [2, 4, 6]}])"},
      {"long pf_double_ints(int *v, int n)", "[5, 1]",
       R"(5, "out_params": [{"name": "v", "data_type": "int", "value": 10}])"},
      {"long pf_double_ints(int *v, int n)", "[null, 1]",
       R"(0, "out_params": [{"name": "v", "data_type": "int", "value": 0}])"},
      {"long pf_double_ints(int *v, int n)", R"([{"address": 0}, 1])", "-1"},
      {"uintptr_t pf_address(int *v)", R"([{"address": 4096}])", "4096"},
      {"long pf_int_sum(const int *v, int n)", R"([[4, 5], 2])", "9"},
      {"long pf_int_sum(const int *v, int n)", "[null, 2]", "-1"},
      // A record: a value, reported; null its box at zero, 0 the null
      // pointer (a record's values are objects: a number is an address).
      {"double pf_record_bump(struct pf_record *r)", "[" + rec + "]",
       R"(4.0, "out_params": [{"name": "r", "data_type": "struct pf_record", "value": {"a": 2, "b": 1.5}}])"},
      {"double pf_record_bump(struct pf_record *r)", "[null]",
       R"(0.0, "out_params": [{"name": "r", "data_type": "struct pf_record", "value": {"a": 1, "b": 0.0}}])"},
      {"double pf_record_bump(struct pf_record *r)", "[0]", "-1.0"},
      {"uintptr_t pf_address(struct pf_record *r)", "[4096]", "4096"},
      // An output box: nothing (null) its box, a value its start.
      {"int pf_store_int(_Out_ int *out, int v)", "[null, 7]",
       R"(0, "out_params": [{"name": "out", "data_type": "int", "value": 7}])"},
      {"int pf_store_int(_Out_ int *out, int v)", R"([{"address": 0}, 7])",
       "-1"},
      // A pointer to a pointer: an address; _Out_, a box of one address.
      {"int pf_store_pointer(void **out, void *value)", "[null, 5]", "-1"},
      {"uintptr_t pf_address(void **p)", "[4096]", "4096"},
      {"int pf_store_pointer(_Out_ void **out, void *value)", "[null, 5]",
       R"(0, "out_params": [{"name": "out", "data_type": "unsigned long", "value": 5}])"},
      // A callback: null the null function pointer (true, below, a
      // callback of the call).
      {"int pf_apply(int (*f)(int), int x)", "[null, 5]", "-1"},
  };
  std::string requests =
      R"({"declare": {"c": "struct pf_record { int a; double b; };"}})"
      "\n";
  std::string answers = "<any>\n";
  int handle = 0;
  for (const Row& row : rows) {
    ++handle;
    requests += DeclareC(kFixture, row.c) + CallLine(handle, row.args);
    answers += R"({"result": {"id": )" + std::to_string(handle) +
               ", <any>}}\n" + Response(row.answer);
  }
  // A declared pointer result that is null is null.
  ++handle;
  requests +=
      DeclareC(
          kFixture,
          "struct pf_record *pf_first_record(struct pf_record *r, int n)") +
      CallLine(handle, "[0, 0]") + CallLine(handle, "[[" + rec + "], 1]");
  answers +=
      "<any>\n" + Response("null") +
      Response(
          R"({"a": 1, "b": 3.0}, "out_params": [{"name": "r", "data_type": "struct pf_record", "value": [{"a": 1, "b": 3.0}]}])");
  // A callback given true calls the host.
  ++handle;
  requests += DeclareC(kFixture, "int pf_apply(int (*f)(int), int x)") +
              CallLine(handle, "[true, 5]") + R"({"return": 50})" + "\n";
  answers += "<any>\n" + CallbackLine("f", "[5]") + Response("50");
  RunCases({Session(requests, 0, answers)});
}

// A callback's pointer parameter whose count names another parameter
// arrives as that many elements: a text or bytes not ended by a NUL, each
// piece of a longer one; a count out of range fails the call.
TEST(EndToEndDeclarationsTest, CallbackPointersCountedByAParameter) {
  auto pieces = [](const std::string& pointer) {
    return R"({"lib_path": ")" + kFixture +
           R"(", "func_name": "pf_pieces", "params": [{"data_type": {"function": {"params": [)" +
           pointer +
           R"(, {"name": "len", "data_type": "int", "is_pointer": false}], "return_type": ""}}, "is_pointer": false, "name": "f"}, )" +
           Param("char", R"("hello world")") + ", " + Param("int", "4") +
           R"(], "return_type": {"data_type": "int", "is_pointer": false}})" +
           "\n";
  };
  const std::string returns =
      "{\"return\": null}\n{\"return\": null}\n"
      "{\"return\": null}\n";
  RunCases({Session(
      pieces(R"({"data_type": "char", "is_pointer": true, "count": "len"})") +
          returns +
          pieces(
              R"({"data_type": "unsigned char", "is_pointer": true, "count": "len", "encoding": "base64"})") +
          returns +
          pieces(
              R"({"data_type": "char", "is_pointer": true, "count": "size"})") +
          pieces(
              R"({"data_type": "char", "is_pointer": false, "count": "len"})"),
      0,
      CallbackLine("f", R"(["hell", 4])") +
          CallbackLine("f", R"(["o wo", 4])") +
          CallbackLine("f", R"(["rld", 3])") + Response("3") +
          CallbackLine("f", R"(["aGVsbA==", 4])") +
          CallbackLine("f", R"(["byB3bw==", 4])") +
          CallbackLine("f", R"(["cmxk", 3])") + Response("3") +
          ErrorDocument("parameter 1: callback 'f': parameter 1: its count "
                        "names no parameter: 'size'") +
          ErrorDocument("parameter 1: callback 'f': parameter 1: count is "
                        "only for a pointer result of a type other than void, "
                        "without is_text"))});
}

// A declared function's callback parameter given true calls the host as a
// full call's does; a function being called cannot be given back.
TEST(EndToEndDeclarationsTest, CallbacksOfDeclaredFunctions) {
  RunCases({Session(
      DeclareC(kFixture, "int apply(int (*f)(int), int x)") +
          CallLine(1, "[true, 5]") +
          R"({"undeclare": 1})"
          "\n"
          R"({"return": 50})"
          "\n" +
          CallLine(1, "[false, 5]") +
          R"({"undeclare": 1})"
          "\n",
      0,
      R"({"result": {"id": 1, "func_name": "apply", "params": [{"data_type": {"function": {"params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}}, "is_pointer": false, "name": "f"}, {"data_type": "int", "is_pointer": false, "name": "x"}], "return_type": {"data_type": "int", "is_pointer": false}}})"
      "\n"
      R"({"callback": "f", "args": [5]})"
      "\n" +
          ErrorDocument("undeclare: 1 is being called: it is given back once "
                        "its calls have returned") +
          Response("50") +
          ErrorDocument("args 1: a callback's argument is null (the null "
                        "pointer), an address, true (a callback of this call, "
                        "whose calls come as callback lines) or a declared "
                        "callback's name") +
          Response("null"))});
}

// A type named once is a type name of the session wherever a data_type
// stands: parameters, results, fields, memory requests, layout.
TEST(EndToEndDeclarationsTest, NamedTypes) {
  // This name has to be declared before pair, whose field a uses it.
  const std::string mixed =
      R"({"declare": {"type": "mixed", "struct": [{"name": "i", "data_type": "int"}, {"name": "d", "data_type": "double"}]}})"
      "\n";
  const std::string mixed_value =
      R"({"data_type": "mixed", "is_pointer": false, "value": {"i": 1, "d": 2.5}})";
  // The first request turns {1, 2.5} into {2, 5.0}. In the layout, pair holds mixed in its first
  // 16 bytes, with 4 bytes of padding after i so that d lies at 8, then the 4-byte count_t at 16.
  // That makes 20 bytes, rounded up to 24 for the alignment of 8. The alloc answer is left open
  // because it differs from run to run. The last request has no is_pointer in its return type: a
  // named type does not make that member optional.
  RunCases({Session(
      mixed +
          R"({"declare": {"type": "count_t", "data_type": "unsigned int"}})"
          "\n" +
          Request(kFixture, "mixed_next", "[" + mixed_value + "]",
                  R"({"data_type": "mixed", "is_pointer": false})") +
          R"({"declare": {"type": "pair", "struct": [{"name": "a", "data_type": "mixed"}, {"name": "n", "data_type": "count_t"}]}})"
          "\n"
          R"({"layout": "pair"})"
          "\n"
          R"({"alloc": {"data_type": "count_t", "value": -1}})"
          "\n" +
          Request(kFixture, "mixed_next", "[" + mixed_value + "]",
                  R"({"data_type": "mixed"})"),
      0,
      Response("\"mixed\"") + Response("\"count_t\"") +
          Response(R"({"i": 2, "d": 5.0})") + Response("\"pair\"") +
          Response(
              R"({"size": 24, "align": 8, "fields": [{"name": "a", "offset": 0, "size": 16, "fields": [{"name": "i", "offset": 0, "size": 4}, {"name": "d", "offset": 8, "size": 8}]}, {"name": "n", "offset": 16, "size": 4}]})") +
          Response("<any>") + ErrorDocument("'is_pointer'"))});
}

// A C declaration that fails declares nothing: a structure of the session
// that it completed before its fault is incomplete again, whether the fault
// is the text's own or found once it was read.
TEST(EndToEndDeclarationsTest, AFailedCDeclarationLeavesNothing) {
  // The answer to the last declaration. Had either failed text left struct s complete with its int
  // a, a second body with double b would have conflicted with it instead of giving this.
  const std::string declared_s =
      R"({"result": {"types": [{"type": "struct s", "data_type": {"struct": )"
      R"([{"name": "b", "data_type": "double"}]}}]}})"
      "\n";
  // The prototype of free mentions struct s without a body, which makes it known but incomplete.
  // The next two texts complete it and then fail: one in its own syntax, at column 22 just after
  // the 20 characters of the structure and a space, the other because it declares a function
  // without a lib_path.
  RunCases({Session(
      DeclareC(kLibc, "void free(struct s *p)") +
          R"({"declare": {"c": "struct s { int a; }; doubel f(void);"}})"
          "\n"
          R"({"declare": {"c": "struct s { int a; }; int abs(int);"}})"
          "\n"
          R"({"declare": {"c": "struct s { double b; };"}})"
          "\n",
      0,
      Response("<any>") +
          ErrorDocument(R"(c: 1:22: expected a type, found \"doubel\")") +
          ErrorDocument("declare: 'lib_path' (a function is "
                        "declared)") +
          declared_s)});
}

// A fault that a text of one function meets once its types were named
// names none of them; a text of types alone names those it can and passes
// the others over, with why, and may restate a structure the session has;
// a structure's typedef whose fields are not declared (an opaque handle's)
// is C's own, and its pointers are addresses.
TEST(EndToEndDeclarationsTest, FaultsAfterNamingNameNothing) {
  RunCases({Session(
      DeclareC(kLibc,
               "struct t { int a; }; int abs(int a[1048576], int b[1048576])") +
          R"({"layout": "struct t"})"
          "\n"
          R"({"declare": {"c": "struct a { int x; }; struct b { int y[70000]; };"}})"
          "\n"
          R"({"declare": {"c": "struct t { int a; }; struct a { int x; };"}})"
          "\n"
          R"({"declare": {"c": "typedef struct handle handle_t;"}})"
          "\n" +
          DeclareC(kLibc, "handle_t *malloc(size_t n)") +
          R"({"declare": {"c": "struct handle { int h; }; typedef struct handle handle_t2;"}})"
          "\n",
      0,
      ErrorDocument("declare: parameter 2: the counted boxes of one call hold "
                    "at most 1048576 values together") +
          ErrorDocument(R"(layout: unknown type \"struct t\")") +
          Response(
              R"({"types": [{"type": "struct a", "data_type": {"struct": )"
              R"([{"name": "x", "data_type": "int"}]}}], "passed_over": )"
              R"([{"name": "struct b", "kind": "type", "why": "declare: a )"
              R"(struct holds at most 65536 values"}]})") +
          Response(R"({"types": [{"type": "struct t", "data_type": {"struct": )"
                   R"([{"name": "a", "data_type": "int"}]}}]})") +
          Response("{}") +
          Response(
              R"({"id": 1, "func_name": "malloc", "params": [{"data_type": )"
              R"("size_t", "is_pointer": )"
              R"(false, "name": "n"}], "return_type": {"data_type": )"
              R"("unsigned long", "is_pointer": false}})") +
          Response(
              R"({"types": [{"type": "struct handle", "data_type": {"struct": )"
              R"([{"name": "h", "data_type": "int"}]}}, {"type": )"
              R"("handle_t2", "data_type": "struct handle"}]})"))});
}

// A callback's signature is checked when its function is declared, not
// when it is called.
TEST(EndToEndDeclarationsTest, CallbackSignaturesAreTheDeclarations) {
  auto declare = [](const std::string& param) {
    // Takes one parameter's JSON and declares apply with it. No call by handle is sent in this
    // test, so the faults can come from the declarations alone.
    return R"({"declare": {"lib_path": ")" + kFixture +
           R"(", "func_name": "apply", "params": [)" + param +
           R"(], "return_type": ""}})"
           "\n";
  };
  // The third message gives the path to its fault from the outside in: the function's parameter,
  // the callback in it, then that callback's own parameter.
  RunCases({Session(
      declare(
          R"({"data_type": {"function": 5}, "is_pointer": false, "name": "cb"})") +
          declare(
              R"({"data_type": {"function": {"params": [], "return_type": ""}}, "is_pointer": false})") +
          declare(
              R"({"data_type": {"function": {"params": [{"data_type": "nope"}], "return_type": ""}}, "is_pointer": false, "name": "cb"})"),
      0,
      ErrorDocument("declare: parameter 1: a callback's function must be an "
                    "object with params (an array) and return_type") +
          ErrorDocument("declare: parameter 1: a callback needs a name") +
          ErrorDocument("declare: parameter 1: callback 'cb': parameter 1: "
                        R"(unknown type \"nope\")"))});
}

// Declarations that fail leave no memory behind: a structure's description
// is found sound before any of it is kept.
TEST(EndToEndDeclarationsTest, FailedDeclarationsKeepNoMemory) {
  // The 300 sound fields come first and the bad one last, so the description is nearly read
  // through when the fault is found. Whatever had been kept of the sound fields would then add up
  // with each repetition.
  std::string fields;
  for (int i = 0; i < 300; ++i) {
    fields +=
        R"({"name": "f)" + std::to_string(i) + R"(", "data_type": "int"}, )";
  }
  const std::string failing = R"({"declare": {"type": "x", "struct": [)" +
                              fields +
                              R"({"name": "bad", "data_type": "nope"}]}})"
                              "\n";
  // Each measurement has a session of its own, because a peak does not come down again: the larger
  // run must not leave its mark on the smaller. Counts should be multiples of kBatch, as the loop
  // sends whole batches and would turn 250 into 300.
  auto peak_after = [&](int declarations) {
    // AddressSanitizer holds freed memory back in a quarantine, which would look like memory kept
    // by the declarations, so its size is set to 0. With handle_segv=0 it installs no handler of
    // its own for segmentation faults. A build without the sanitizer does not read this variable.
    LiveSession session({"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"});
    const int kBatch = 100;
    for (int done = 0; done < declarations; done += kBatch) {
      std::string requests;
      for (int i = 0; i < kBatch; ++i) requests += failing;
      // A batch goes out together and its hundred answers are read before the next, so the answers
      // waiting to be read stay bounded however many declarations are asked for.
      session.Send(requests);
      for (int i = 0; i < kBatch; ++i) {
        EXPECT_EQ(session.Read(),
                  ErrorDocument("declare: struct field 'bad' has an "
                                "unsupported type: nope"));
      }
    }
    // Asked last, in the same session, so that the peak covers all the failures sent before it.
    return std::stol(
        NumberAfter(session.Ask(Request(kFixture, "peak_resident_kib", "[]",
                                        Return("long"))),
                    "result"));
  };
  // The shorter run is the baseline: it already includes start-up and the buffers that a batch of
  // this size needs, which leaves the effect of the 800 further failures as the difference.
  long few = peak_after(200);
  long many = peak_after(1000);
  // A negative figure is the fixture's way of saying that it has none, so there is nothing to
  // compare.
  if (few < 0) GTEST_SKIP() << "no peak memory figure here";
  // The allowance of 4096 KiB over 800 more failures is about 5 KiB for each. One request alone is
  // over 11 KB of text, so keeping even half of it each time would exceed the bound, while
  // ordinary variation between two runs has room.
  EXPECT_LT(many, few + 4096)
      << "KiB after 200 declarations: " << few << ", after 1000: " << many;
}

}  // namespace

namespace {

// A request's tag comes back first in its answer, whatever kind of request
// it is and whatever it answers, inside a callback's exchange too; a tag
// that is no integer of 64 bits is the request's fault, answered without
// one.
TEST(EndToEndDeclarationsTest, TagsComeBackInTheirAnswers) {
  const std::string abs_call =
      R"x("lib_path": ")x" + std::string(kLibc) +
      R"x(", "func_name": "abs", "params": [{"data_type": "int", )x"
      R"x("is_pointer": false, "value": -2}], "return_type": )x" +
      kInt;
  RunCases({Session(
      // Each kind of request.
      R"x({"tag": 1, "declare": {"lib_path": ")x" + std::string(kLibc) +
          R"x(", "c": "int abs(int)"}})x"
          "\n"
          R"x({"tag": 2, "call": 1, "args": [-5]})x"
          "\n"
          R"x({"call": 1, "args": [-6], "tag": 3})x"
          "\n"
          // Leading zeros, refused as JSON refuses them, however quickly
          // the line's beginning is read; one 0 is a number.
          R"x({"tag": 007, "call": 1, "args": [-5]})x"
          "\n"
          R"x({"call": 01, "args": [-5]})x"
          "\n"
          R"x({"tag": 0, "call": 1, "args": [-8]})x"
          "\n"
          R"x({"tag": 4, )x" +
          abs_call +
          "}\n"
          R"x({"tag": 5, "layout": "short"})x"
          "\n"
          R"x({"tag": 6, "undeclare": 1})x"
          "\n"
          // Faults of the request, found before and after the tag.
          R"x({"tag": 7, "call": 1, "args": [1]})x"
          "\n"
          R"x({"tga": 8, "tag": 8})x"
          "\n"
          R"x({"tag": 18446744073709551615, "layout": "int"})x"
          "\n"
          // Tags that are no such integer, and a tag on a return.
          R"x({"tag": -1, "layout": "int"})x"
          "\n"
          R"x({"tag": 18446744073709551616, "layout": "int"})x"
          "\n"
          R"x({"tag": "9", "layout": "int"})x"
          "\n"
          R"x({"return": 1, "tag": 10})x"
          "\n"
          // A request inside a callback's exchange, and the request that
          // made the call.
          R"x({"tag": 11, )x" +
          Request(kFixture, "apply",
                  List({IntCallback("f"), Param("int", "5")}), Return("int"))
              .substr(1) +
          R"x({"tag": 12, "layout": "int"})x"
          "\n"
          R"x({"return": 7})x"
          "\n",
      0,
      R"x({"tag": 1, "result": {"id": 1, "func_name": "abs", "params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}})x"
      "\n"
      R"x({"tag": 2, "result": 5})x"
      "\n"
      R"x({"tag": 3, "result": 6})x"
      "\n"
      R"x({"error": "request: invalid JSON: leading zeros are not allowed at line 1, column 10 (char 9)"})x"
      "\n"
      R"x({"error": "request: invalid JSON: leading zeros are not allowed at line 1, column 11 (char 10)"})x"
      "\n"
      R"x({"tag": 0, "result": 8})x"
      "\n"
      R"x({"tag": 4, "result": 2})x"
      "\n"
      R"x({"tag": 5, "result": {"size": 2, "align": 2}})x"
      "\n"
      R"x({"tag": 6, "result": null})x"
      "\n"
      R"x({"tag": 7, "error": "call: no function is declared as 1"})x"
      "\n"
      R"x({"tag": 8, "error": "request: unknown member \"tga\" (did you mean \"tag\"?)"})x"
      "\n"
      R"x({"tag": 18446744073709551615, "result": {"size": 4, "align": 4}})x"
      "\n" +
          ErrorDocument(
              "request: a tag is an integer from 0 to 18446744073709551615") +
          ErrorDocument(
              "request: a tag is an integer from 0 to 18446744073709551615") +
          ErrorDocument(
              "request: a tag is an integer from 0 to 18446744073709551615") +
          R"x({"tag": 10, "error": "a return, but no callback waits for one"})x"
          "\n"
          R"x({"callback": "f", "args": [5]})x"
          "\n"
          R"x({"tag": 12, "result": {"size": 4, "align": 4}})x"
          "\n"
          R"x({"tag": 11, "result": 7})x"
          "\n")});
}

// A callback declared by a C prototype lives as one declared in JSON, and
// the answer tells how its arguments are read; a text that is not one
// prototype of a fixed list of parameters declares nothing.
TEST(EndToEndDeclarationsTest, CallbacksDeclaredInC) {
  const std::string apply_with =
      Request(kFixture, "apply",
              List({R"x({"data_type": {"function": {"params": [)x" + kInt +
                        R"x(], "return_type": )x" + kInt +
                        R"x(}}, "is_pointer": false, "name": "f", )x"
                        R"x("value": "twice"})x",
                    Param("int", "21")}),
              Return("int"));
  RunCases({Session(
      R"x({"declare": {"c": "struct pair { int a; double b; };"}})x"
      "\n"
      R"x({"declare": {"callback": "sig", "c": "int sig(struct pair p, const struct pair *q, const char *s, void *v, const double *d)"}})x"
      "\n"
      R"x({"declare": {"callback": "twice", "c": "int twice(int x)"}})x"
      "\n" +
          apply_with + R"x({"return": 42, "id": 1})x" + "\n" +
          R"x({"undeclare": "twice"})x"
          "\n"
          // Faults: not one prototype, a variadic one, both forms, no text,
          // an unknown type.
          R"x({"declare": {"callback": "f", "c": "struct q { int x; }; int f(int);"}})x"
          "\n"
          R"x({"declare": {"callback": "f", "c": "int f(int, ...)"}})x"
          "\n"
          R"x({"declare": {"callback": "f", "c": "int f(int)", "function": {}}})x"
          "\n"
          R"x({"declare": {"callback": "f", "c": 1}})x"
          "\n"
          R"x({"declare": {"callback": "f", "c": "int f(struct q x)"}})x"
          "\n"
          R"x({"declare": {"c": "struct q { int x; };"}})x"
          "\n",
      0,
      R"x({"result": {"types": [{"type": "struct pair", "data_type": {"struct": [{"name": "a", "data_type": "int"}, {"name": "b", "data_type": "double"}]}}]}})x"
      "\n"
      R"x({"result": {"address": <any>, "function": {"params": [{"data_type": "struct pair", "is_pointer": false}, {"data_type": "struct pair", "is_pointer": true}, {"data_type": "char", "is_pointer": true, "is_text": true}, {"data_type": "unsigned long", "is_pointer": false}, {"data_type": "double", "is_pointer": true}], "return_type": {"data_type": "int", "is_pointer": false}}}})x"
      "\n"
      R"x({"result": {"address": <any>, "function": {"params": [{"data_type": "int", "is_pointer": false}], "return_type": {"data_type": "int", "is_pointer": false}}}})x"
      "\n"
      R"x({"callback": "twice", "args": [21], "id": 1})x"
      "\n" +
          Response("42") + Response("null") +
          ErrorDocument("declare: c: a callback is declared by one prototype "
                        "and nothing else") +
          ErrorDocument("declare: c: a callback cannot take ..., whose "
                        "arguments it could not find") +
          ErrorDocument("declare: a callback is declared with a function or "
                        "a c prototype, one of them") +
          ErrorDocument("declare: c must be a string") + "<any>" +
          // The structure the refused text defined was not kept.
          R"x({"result": {"types": [{"type": "struct q", "data_type": {"struct": [{"name": "x", "data_type": "int"}]}}]}})x"
          "\n")});
}

}  // namespace

// A text of several declarations answers every member: its functions
// (each bound where an asm label says, each found in the first library
// that exports it), its types in an order each names only those before,
// its constants, the functions no library exports, and what it passes over
// and why; its functions are called by handle as any.
TEST(EndToEndDeclarationsTest, ATextOfManyDeclarations) {
  const std::string text =
      R"(#define TWO (1 + 1)\nenum mode { OFF, ON = TWO };\n)"
      R"(#define tally count\n#define far nowhere\n#define same TWO\n)"
      R"(typedef struct pair pair_t; struct pair { int a; int b; };\n)"
      R"(int add_and_store(int a, int b, int *sum) __attribute__((nonnull));\n)"
      R"(extern int count(void) __asm__(\"\" \"count_call\");\n)"
      R"(int which(void); int nowhere(int); extern int some_variable;\n)"
      R"(static inline int twice(int x) { return 2 * x; }\n)"
      R"(long double _Complex __attribute__((vector_size(32))) odd(void);)";
  RunCases({Session(
      R"({"declare": {"lib_path": [")" + kFixture + R"(", ")" + kWhichA +
          R"("], "c": ")" + text + "\"}}\n" + CallLine(1, "[20, 22, 0]") +
          CallLine(2, "[]") + CallLine(3, "[]") +
          // One function in one library: the form it has ever had.
          R"({"declare": {"lib_path": ")" + kFixture +
          R"(", "c": "int counted(void) __asm__(\"count_call\"); int x;"}})"
          "\n" +
          CallLine(4, "[]"),
      0,
      Response(
          R"({"functions": [{"id": 1, "func_name": "add_and_store", )"
          R"("lib_path": ")" +
          kFixture +
          R"(", "params": [{"data_type": "int", "is_pointer": false, "name": "a"}, )"
          R"({"data_type": "int", "is_pointer": false, "name": "b"}, )"
          R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "sum"}], )"
          R"("return_type": {"data_type": "int", "is_pointer": false}}, )"
          R"({"id": 2, "func_name": "count", "symbol": "count_call", )"
          R"("lib_path": ")" +
          kFixture + R"(", "params": [], "return_type": )" + kInt +
          R"(}, {"id": 3, "func_name": "which", "lib_path": ")" + kWhichA +
          R"(", "params": [], "return_type": )" + kInt +
          R"(}], "aliases": [{"name": "tally", "func_name": "count"}], )"
          R"("types": [{"type": "enum mode", "data_type": "int"}, )"
          R"({"type": "struct pair", "data_type": {"struct": [{"name": "a", )"
          R"("data_type": "int"}, {"name": "b", "data_type": "int"}]}}, )"
          R"({"type": "pair_t", "data_type": "struct pair"}], "constants": )"
          R"([{"name": "OFF", "value": 0}, {"name": "ON", "value": 2}, )"
          R"({"name": "TWO", "value": 2}, {"name": "same", "value": 2}], )"
          R"("not_found": ["nowhere"], )"
          R"("passed_over": [{"name": "some_variable", "kind": "variable", )"
          R"("why": "a variable, which is no function to call"}, {"name": )"
          R"("odd", "kind": "function", "why": "attribute vector_size )"
          R"(changes how it is called, which this reader does not follow"}, )"
          R"({"name": "twice", "kind": "function", "why": "an inline )"
          R"(function, defined in the text"}]})") +
          R"({"result": 440, "out_params": [{"name": "sum", "data_type": "int", "value": 42}]})"
          "\n" +
          Response("1") + Response("1") +
          Response(
              R"({"id": 4, "func_name": "counted", "symbol": "count_call", )"
              R"("params": [], "return_type": )" +
              kInt +
              R"(, "passed_over": [{"name": "x", "kind": "variable", "why": )"
              R"("a variable, which is no function to call"}]})") +
          Response("2"))});
}

// A header through the system's preprocessor: its answer, and the faults
// of a header that is not there, of no compiler, and of the request.
TEST(EndToEndDeclarationsTest, AHeaderThroughThePreprocessor) {
  char folder[] = "/tmp/libcall_header_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string header = std::string(folder) + "/mine.h";
  {
    std::ofstream out(header);
    out << "#define LIMIT (SIZE * 2)\n#ifdef WANTED\nint which(void);\n"
           "#endif\n";
  }
  std::string include = R"({"declare": {"lib_path": ")" + kWhichB +
                        R"(", "include": "mine.h", "flags": ["-I", ")" +
                        std::string(folder) +
                        R"("], "defines": {"WANTED": )"
                        R"("1", "SIZE": 21}}})"
                        "\n";
  RunCases({
      Session(
          include + CallLine(1, "[]"), 0,
          Response(R"({"functions": [{"id": 1, "func_name": "which", )"
                   R"("params": [], "return_type": )" +
                   kInt +
                   R"(}], "aliases": [], "types": [], "constants": )"
                   R"([{"name": "LIMIT", )"
                   R"("value": 42}], "not_found": [], "passed_over": []})") +
              Response("2")),
      Session(R"({"declare": {"lib_path": ")" + kWhichB +
                  R"(", "include": "no_such_header_here.h"}})"
                  "\n",
              0,
              ErrorDocument("include: the C preprocessor (cc) failed "
                            "(status 1): <any>no_such_header_here.h<any>")),
      Session(R"({"declare": {"include": "x.h", "flags": "-I."}})"
              "\n"
              R"({"declare": {"include": "x.h", "defines": {"A": []}}})"
              "\n"
              R"({"declare": {"include": "x.h", "defines": {"-DB": "1"}}})"
              "\n"
              R"({"declare": {"include": "x.h", "defines": {"B": "1\n#x"}}})"
              "\n"
              R"({"declare": {"include": "x\"y.h"}})"
              "\n"
              R"({"declare": {"include": "x.h", "c": "int f(void);"}})"
              "\n",
              0,
              ErrorDocument("declare: flags must be an array of texts") +
                  ErrorDocument(
                      "declare: the define A is given a text or an integer") +
                  ErrorDocument(
                      R"(declare: the define \"-DB\" is no macro's name)") +
                  ErrorDocument("declare: the define B's text is one line") +
                  ErrorDocument("include: a header's name holds no quote or "
                                "line break, and is not empty") +
                  ErrorDocument(R"(declare: unknown member \"include\"<any>)")),
  });
  Case no_compiler = Session(include, 0,
                             ErrorDocument("include: no C preprocessor: CC "
                                           "names no-such-compiler-here, "
                                           "which is not there"));
  no_compiler.env = {"CC=no-such-compiler-here"};
  RunCases({no_compiler});
  std::remove(header.c_str());
  rmdir(folder);
}
