// Declarations end to end: functions declared once, in JSON or in C, and
// called by handle, answer as the same calls made in full do; named types;
// the faults of declarations and of calls by handle.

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
  std::string return_type;
  std::string args;    // The values, one a parameter.
  std::string params;  // The full call's parameters.
  std::string answer;  // What each way answers.
  bool variadic = false;
  std::string varargs = "";
};

std::string DeclareC(const std::string& library, const std::string& c) {
  return R"({"declare": {"lib_path": ")" + library + R"(", "c": ")" + c +
         "\"}}\n";
}

std::string CallLine(int handle, const std::string& args,
                     const std::string& varargs = "") {
  return R"({"call": )" + std::to_string(handle) + R"(, "args": )" + args +
         (varargs.empty() ? "" : R"(, "varargs": )" + varargs) + "}\n";
}

const std::string kInt = R"({"data_type": "int", "is_pointer": false})";
const std::string kDouble = R"({"data_type": "double", "is_pointer": false})";

// Functions of the C library, libm, zlib and the fixture: declared in C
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
      {kLibc, "long strtol(const char *s, char **end, int base)",
       R"([{"data_type": "char", "is_pointer": false, "name": "s"}, )"
       R"({"data_type": "unsigned long", "is_pointer": false, "name": "end"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "base"}])",
       R"({"data_type": "long", "is_pointer": false})",
       R"(["-42 apples", 0, 10])",
       List({Param("char", R"("-42 apples")"), Param("unsigned long", "0"),
             Param("int", "10")}),
       Response("-42")},
      {kLibz,
       "unsigned long crc32(unsigned long crc, const unsigned char buf[], "
       "unsigned int len)",
       R"([{"data_type": "unsigned long", "is_pointer": false, "name": "crc"}, )"
       R"({"data_type": "unsigned char", "is_pointer": true, "count": null, "name": "buf"}, )"
       R"({"data_type": "unsigned int", "is_pointer": false, "name": "len"}])",
       R"({"data_type": "unsigned long", "is_pointer": false})",
       "[0, [104, 101, 108, 108, 111], 5]",
       List({Param("unsigned long", "0"),
             R"({"data_type": "unsigned char", "is_pointer": true, )"
             R"("count": 5, "value": [104, 101, 108, 108, 111]})",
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
                 R"(, "params": )" + w.descriptions + R"(, "return_type": )" +
                 w.return_type + (w.variadic ? R"(, "variadic": true)" : "") +
                 "}}\n" + w.answer;
  }
  RunCases({Session(full, 0, full_answers), Session(json, 0, json_answers),
            Session(c, 0, c_answers)});
}

}  // namespace
