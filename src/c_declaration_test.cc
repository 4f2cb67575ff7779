/*
 * Feeds short C texts to the declaration reader and compares what comes back, written out as one
 * string, with the exact string expected, key order and spacing included. Function writes out
 * functions, Types the types, and Summary the declarations with their constants, aliases and
 * passed-over names. These helpers turn a thrown Error into "error: " and its message, so faults
 * are compared the same way as results. A Names object carries tags, typedefs and constants from
 * one read to the next: tests of a session pass the same one again, and a call without one starts
 * with no names.
 */
#include "c_declaration.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "c_description.h"
#include "error.h"
#include "json_reader.h"
#include "record.h"

namespace c {
namespace {

// What the one function that `text` declares reads as: its parameters'
// descriptions and its result's, "variadic" when it is; or "error: " and
// the fault.
std::string Function(const std::string& text, Names* names = nullptr) {
  // Used when the caller passes no names, so that such a call knows nothing from earlier texts.
  Names own;
  try {
    std::vector<Declaration> read =
        Read(text, names != nullptr ? names : &own).declarations;
    std::string out;
    for (const Declaration& d : read) {
      // Types in the text are skipped, so a case may open with a typedef its function needs and
      // still expect the function alone. Several functions would be joined without a separator.
      if (d.kind != Declaration::Kind::kFunction) continue;
      out += d.name + "(";
      for (size_t i = 0; i < d.type->params.size(); ++i) {
        // The number counts from 1 and serves a parameter without a name: an unnamed function
        // pointer in first place is described as "callback 1".
        out += (i > 0 ? ", " : "") + ParamDescription(d.type->params[i], i + 1);
      }
      out += ") -> " + ResultDescription(d.type->target);
      if (d.type->variadic) out += " variadic";
    }
    return out;
  } catch (const Error& e) {
    // Whatever was written before the throw is dropped with `out`, so a fault gives the message
    // and nothing ahead of it. Faults met while describing, such as a structure used by value
    // without fields, end here too.
    return "error: " + e.message();
  }
}

// Whether plain char is signed depends on the platform: it is on x86-64 Linux and is not on arm64
// Linux. The expected text for a char by value is therefore built from this instead of being
// written out.
const std::string kChar =
    std::is_signed_v<char> ? "signed char" : "unsigned char";

// One function a case, with the description of its parameters and result in full. A change in how
// a pointer's direction, count or encoding is worked out shows up here first, since later tests
// mostly build on the same descriptions.
TEST(CDeclarationTest, ParametersAndResultsAsACallDescribesThem) {
  // A const or _In_ pointer has no is_in key, while an unmarked or _Out_ one has "is_in": false.
  // An array's size becomes its count, so out[64] gives 64 and v[3] gives 3, and w[] gives null. A
  // const char * is a text and is described as no pointer at all, whereas a plain char * is a
  // buffer with a null count. As results, both char * and int * stay pointers, the first marked
  // is_text.
  const std::pair<std::string, std::string> cases[] = {
      {"double frexp(double x, int *exp)",
       R"(frexp({"data_type": "double", "is_pointer": false, "name": "x"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": )"
       R"("exp"}) -> {"data_type": "double", "is_pointer": false})"},
      // The words of a scalar in any order; unnamed parameters; (void).
      {"unsigned long long f(long unsigned int, unsigned, short int, "
       "signed, long long, _Bool, const volatile float);",
       R"(f({"data_type": "unsigned long", "is_pointer": false}, )"
       R"({"data_type": "unsigned int", "is_pointer": false}, )"
       R"({"data_type": "short", "is_pointer": false}, )"
       R"({"data_type": "int", "is_pointer": false}, )"
       R"({"data_type": "long long", "is_pointer": false}, )"
       R"({"data_type": "bool", "is_pointer": false}, )"
       R"({"data_type": "float", "is_pointer": false}) -> )"
       R"({"data_type": "unsigned long long", "is_pointer": false})"},
      {"void f(void)", R"(f() -> "")"},
      // A typedef's name after a type is a parameter's name, as in C.
      {"typedef void (*free_func)(void *); int f(int free_func, unsigned "
       "size_t);",
       R"(f({"data_type": "int", "is_pointer": false, "name": "free_func"}, )"
       R"({"data_type": "unsigned int", "is_pointer": false, "name": )"
       R"("size_t"}) -> {"data_type": "int", "is_pointer": false})"},
      // A char by value is a byte, signed as the platform's char is.
      {"char f(char c, signed char s, unsigned char u)",
       "f({\"data_type\": \"" + kChar +
           R"(", "is_pointer": false, "name": "c"}, )"
           R"({"data_type": "signed char", "is_pointer": false, "name": "s"}, )"
           R"({"data_type": "unsigned char", "is_pointer": false, "name": "u"})"
           ") -> {\"data_type\": \"" +
           kChar + R"(", "is_pointer": false})"},
      // Texts, buffers and boxes by their marks.
      {"char *f(const char *in, char *buffer, _Out_ char out[64], "
       "_In_ char *also_in)",
       R"(f({"data_type": "char", "is_pointer": false, "name": "in"}, )"
       R"({"data_type": "char", "is_pointer": true, "count": null, "is_in": false, "name": "buffer"}, )"
       R"({"data_type": "char", "is_pointer": true, "count": 64, "is_in": false, "name": "out"}, )"
       R"({"data_type": "char", "is_pointer": false, "name": "also_in"}) -> )"
       R"({"data_type": "char", "is_pointer": true, "is_text": true})"},
      {"int *f(const int *in, _Out_ int *out, _In_ int *also, int *both, "
       "const double v[3], int w[])",
       R"(f({"data_type": "int", "is_pointer": true, "name": "in"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "out"}, )"
       R"({"data_type": "int", "is_pointer": true, "name": "also"}, )"
       R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "both"}, )"
       R"({"data_type": "double", "is_pointer": true, "count": 3, "name": "v"}, )"
       R"({"data_type": "int", "is_pointer": true, "count": null, "is_in": false, "name": "w"}) -> )"
       R"({"data_type": "int", "is_pointer": true})"},
      // _Inout_ marks what an unmarked pointer is: a box, a buffer or an
      // array whose argument is sent and which is reported; on a pointer to
      // a pointer, a box of an address, sent and reported.
      {"void f(_Inout_ int *both, _Inout_ char *text, _Inout_ int v[2], "
       "_Inout_ char **end, _Inout_ void **any)",
       R"(f({"data_type": "int", "is_pointer": true, "is_in": false, "name": "both"}, )"
       R"({"data_type": "char", "is_pointer": true, "count": null, "is_in": false, "name": "text"}, )"
       R"({"data_type": "int", "is_pointer": true, "count": 2, "is_in": false, "name": "v"}, )"
       R"({"data_type": "unsigned long", "is_pointer": true, "is_in": false, "name": "end"}, )"
       R"({"data_type": "unsigned long", "is_pointer": true, "is_in": false, "name": "any"}) -> "")"},
      // Bytes through void *, reported unless const; pointers to pointers
      // and to structures not declared are pointers to void, addresses.
      {"void *f(void *p, char **q, struct opaque *r, const void *s)",
       R"(f({"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64", "is_in": false, "name": "p"}, )"
       R"({"data_type": "void", "is_pointer": true, "name": "q"}, )"
       R"({"data_type": "void", "is_pointer": true, "name": "r"}, )"
       R"({"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64", "name": "s"}) )"
       R"(-> {"data_type": "unsigned long", "is_pointer": false})"},
      // Where a function leaves a pointer: a box of an address, reported.
      {"int sqlite3_open(const char *name, _Out_ struct sqlite3 **db, _Out_ "
       "void "
       "**any)",
       R"(sqlite3_open({"data_type": "char", "is_pointer": false, "name": "name"}, )"
       R"({"data_type": "unsigned long", "is_pointer": true, "is_in": false, "name": "db"}, )"
       R"({"data_type": "unsigned long", "is_pointer": true, "is_in": false, "name": "any"}) )"
       R"(-> {"data_type": "int", "is_pointer": false})"},
      // Function pointers are callbacks, named by their parameter.
      {"void qsort(void *base, size_t n, size_t size, "
       "int (*cmp)(const void *, const void *));",
       R"(qsort({"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64", "is_in": false, "name": "base"}, )"
       R"({"data_type": "size_t", "is_pointer": false, "name": "n"}, )"
       R"({"data_type": "size_t", "is_pointer": false, "name": "size"}, )"
       R"({"data_type": {"function": {"params": [{"data_type": "unsigned long", )"
       R"("is_pointer": false}, {"data_type": "unsigned long", "is_pointer": false}], )"
       R"("return_type": {"data_type": "int", "is_pointer": false}}}, )"
       R"("is_pointer": false, "name": "cmp"}) -> "")"},
      {"int apply(int (*)(const char *, int *), int)",
       R"(apply({"data_type": {"function": {"params": [{"data_type": "char", )"
       R"("is_pointer": true, "is_text": true}, {"data_type": "int", "is_pointer": true}], )"
       R"("return_type": {"data_type": "int", "is_pointer": false}}}, )"
       R"("is_pointer": false, "name": "callback 1"}, )"
       R"({"data_type": "int", "is_pointer": false}) -> {"data_type": "int", "is_pointer": false})"},
      // _In_reads_(N) on a callback's pointer: as many as the parameter N
      // (which its description names) or the number N says, a text or
      // bytes for the byte types; on a function's parameter, _In_.
      {"int f(void (*cb)(void *ctx, _In_reads_(n) const char *s, "
       "_In_reads_(n) const unsigned char *b, _In_reads_(2 + 1) const double "
       "*d, size_t n), _In_reads_(len) char *t, _In_reads_(len) int *v, "
       "int len)",
       R"(f({"data_type": {"function": {"params": [{"data_type": "unsigned long", )"
       R"("is_pointer": false}, {"data_type": "char", "is_pointer": true, "count": "n"}, )"
       R"({"data_type": "unsigned char", "is_pointer": true, "count": "n", "encoding": "base64"}, )"
       R"({"data_type": "double", "is_pointer": true, "count": 3}, )"
       R"({"data_type": "size_t", "is_pointer": false, "name": "n"}], "return_type": ""}}, )"
       R"("is_pointer": false, "name": "cb"}, )"
       R"({"data_type": "char", "is_pointer": false, "name": "t"}, )"
       R"({"data_type": "int", "is_pointer": true, "name": "v"}, )"
       R"({"data_type": "int", "is_pointer": false, "name": "len"}) -> {"data_type": "int", "is_pointer": false})"},
      {"int printf(const char *format, ...)",
       R"(printf({"data_type": "char", "is_pointer": false, "name": "format"}) )"
       R"(-> {"data_type": "int", "is_pointer": false} variadic)"},
      // The names C headers give, comments, qualifiers, a missing ";".
      {"/* a comment */ int64_t f(const size_t n, // another\n"
       "  uint8_t *restrict out)",
       R"(f({"data_type": "size_t", "is_pointer": false, "name": "n"}, )"
       R"({"data_type": "unsigned char", "is_pointer": true, "count": null, "encoding": "base64", "is_in": false, "name": "out"}) )"
       R"(-> {"data_type": "int64_t", "is_pointer": false})"},
  };
  // The cases run without shared names. The typedef free_func of one text is therefore unknown to
  // the next, and the order of the table does not matter.
  for (const auto& [text, read] : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which
    // declaration it was, which two long JSON strings alone would not.
    EXPECT_EQ(Function(text), read) << text;
  }
}

// Structures and typedefs: their JSON, and how later declarations use them.
TEST(CDeclarationTest, StructuresAndTypedefs) {
  // Kept through the whole test: the first read fills it, and the functions further down use the
  // structures and typedefs without declaring them again.
  Names names;
  std::vector<Declaration> read =
      Read(
          "struct point { int x; int y; };\n"
          "typedef struct point point_t;\n"
          "typedef struct { char name[8]; struct point at; double *next; "
          "unsigned char bytes[2]; } named;\n"
          "typedef unsigned int u32;\n"
          "typedef int (*compare)(const void *, const void *);",
          &names)
          .declarations;
  std::string types;
  for (const Declaration& d : read) {
    // The name of a structure includes its keyword, as in "struct point", while a typedef has its
    // bare name. Describing a function pointer type gives an empty string, hence the line "compare
    // = " with nothing after it.
    types += d.name + " = " + TypeDescription(d.type) + "\n";
  }
  // At the top a structure is spelled out, also when a typedef names it, so point_t repeats the
  // fields of struct point. As a field it is given by name alone: `at` is "struct point". The
  // pointer `next` is an unsigned long, an address, and the arrays give their element type with a
  // count of 8 and 2.
  EXPECT_EQ(types,
            "struct point = {\"struct\": [{\"name\": \"x\", \"data_type\": "
            "\"int\"}, {\"name\": \"y\", \"data_type\": \"int\"}]}\n"
            "point_t = {\"struct\": [{\"name\": \"x\", \"data_type\": "
            "\"int\"}, {\"name\": \"y\", \"data_type\": \"int\"}]}\n"
            "named = {\"struct\": [{\"name\": \"name\", \"data_type\": "
            "\"char\", \"count\": 8}, {\"name\": \"at\", \"data_type\": "
            "\"struct point\"}, {\"name\": \"next\", \"data_type\": "
            "\"unsigned long\"}, {\"name\": \"bytes\", \"data_type\": "
            "\"unsigned char\", \"count\": 2}]}\n"
            "u32 = \"unsigned int\"\n"
            "compare = \n");
  // Later texts know the names: a structure by value and through a
  // pointer, a typedef'd scalar, a typedef'd function pointer.
  EXPECT_EQ(
      Function("point_t f(struct point p, const named *n, u32 count, "
               "compare cmp)",
               &names),
      R"(f({"data_type": "struct point", "is_pointer": false, "name": "p"}, )"
      R"({"data_type": "named", "is_pointer": true, "name": "n"}, )"
      R"({"data_type": "unsigned int", "is_pointer": false, "name": "count"}, )"
      R"({"data_type": {"function": {"params": [{"data_type": "unsigned long", )"
      R"("is_pointer": false}, {"data_type": "unsigned long", "is_pointer": false}], )"
      R"("return_type": {"data_type": "int", "is_pointer": false}}}, )"
      R"("is_pointer": false, "name": "cmp"}) -> )"
      R"({"data_type": "struct point", "is_pointer": false})");
  // A structure declared before its fields, then given them.
  EXPECT_EQ(Function("struct late *f(struct late *p)", &names),
            R"(f({"data_type": "void", "is_pointer": true, )"
            R"("name": "p"}) -> {"data_type": "unsigned long", )"
            R"("is_pointer": false})");
  // Gives fields to a tag that the function above has used already. The same declaration read
  // before and after must change its meaning: first the parameter is a pointer to void and the
  // result an address, then both are pointers to struct late. This works because a tag keeps one
  // type object, which the body completes in place.
  Read("struct late { long a; };", &names);
  // Now that the fields are known, the pointer is a box like one to a scalar: not const, so
  // "is_in": false for the parameter, and no such key for the result.
  EXPECT_EQ(Function("struct late *f(struct late *p)", &names),
            R"(f({"data_type": "struct late", "is_pointer": true, )"
            R"("is_in": false, "name": "p"}) -> {"data_type": "struct late", )"
            R"("is_pointer": true})");
}

// What each type that `text` declares is to JSON, a line each as
// "NAME = DESCRIPTION"; or "error: " and the fault.
std::string Types(const std::string& text, Names* names = nullptr) {
  // As in Function, a table for this call alone when the caller brings none.
  Names own;
  try {
    std::string out;
    for (const Declaration& d :
         Read(text, names != nullptr ? names : &own).declarations) {
      // Functions are left out, so a text that holds both kinds gives its types only, in the order
      // in which the reading lists them.
      if (d.kind == Declaration::Kind::kFunction) continue;
      // TypeDescription may throw for a type the reader cannot lay out; here that replaces the
      // whole output with the fault, where Summary would keep the other lines.
      out += d.name + " = " + TypeDescription(d.type) + "\n";
    }
    return out;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// long double, the complex types and __int128: by value, through pointers,
// in callbacks, fields and typedefs, as the program names them.
TEST(CDeclarationTest, WideAndComplexScalars) {
  // The words of a complex type may come in either order, so `_Complex long double` and `long
  // double _Complex` must read alike. Likewise `signed __int128` and __int128_t both become
  // "__int128", and __uint128_t becomes "unsigned __int128". One spelling in the description means
  // that later steps need not know the others.
  const std::pair<std::string, std::string> functions[] = {
      {"long double expl(long double x)",
       R"(expl({"data_type": "long double", "is_pointer": false, "name": "x"}) )"
       R"(-> {"data_type": "long double", "is_pointer": false})"},
      {"double _Complex f(_Complex double a, float _Complex b, "
       "_Complex float c, long double _Complex d, _Complex long double e)",
       R"(f({"data_type": "double _Complex", "is_pointer": false, "name": "a"}, )"
       R"({"data_type": "float _Complex", "is_pointer": false, "name": "b"}, )"
       R"({"data_type": "float _Complex", "is_pointer": false, "name": "c"}, )"
       R"({"data_type": "long double _Complex", "is_pointer": false, "name": "d"}, )"
       R"({"data_type": "long double _Complex", "is_pointer": false, "name": "e"}) )"
       R"(-> {"data_type": "double _Complex", "is_pointer": false})"},
      {"unsigned __int128 f(__int128 a, signed __int128 b, __int128_t c, "
       "__uint128_t d, unsigned __int128 e)",
       R"(f({"data_type": "__int128", "is_pointer": false, "name": "a"}, )"
       R"({"data_type": "__int128", "is_pointer": false, "name": "b"}, )"
       R"({"data_type": "__int128", "is_pointer": false, "name": "c"}, )"
       R"({"data_type": "unsigned __int128", "is_pointer": false, "name": "d"}, )"
       R"({"data_type": "unsigned __int128", "is_pointer": false, "name": "e"}) )"
       R"(-> {"data_type": "unsigned __int128", "is_pointer": false})"},
      // Pointers to them are boxes, as to other scalars.
      {"long double *f(const long double *in, _Out_ double _Complex *out, "
       "__int128 *both, const __uint128_t v[2])",
       R"(f({"data_type": "long double", "is_pointer": true, "name": "in"}, )"
       R"({"data_type": "double _Complex", "is_pointer": true, "is_in": false, "name": "out"}, )"
       R"({"data_type": "__int128", "is_pointer": true, "is_in": false, "name": "both"}, )"
       R"({"data_type": "unsigned __int128", "is_pointer": true, "count": 2, "name": "v"}) )"
       R"(-> {"data_type": "long double", "is_pointer": true})"},
      {"void f(long double (*cb)(__int128, const float _Complex *))",
       R"(f({"data_type": {"function": {"params": [{"data_type": "__int128", )"
       R"("is_pointer": false}, {"data_type": "float _Complex", "is_pointer": true}], )"
       R"("return_type": {"data_type": "long double", "is_pointer": false}}}, )"
       R"("is_pointer": false, "name": "cb"}) -> "")"},
  };
  // Only the functions run without names; the typedefs of these types are tested below with a
  // table that lasts.
  for (const auto& [text, read] : functions) {
    EXPECT_EQ(Function(text), read) << text;
  }
  Names names;
  // Typedefs are resolved in the fields that use them: `u128 u` is described as "unsigned
  // __int128" and `cfloat c` as "float _Complex", with no trace of the typedef's name. The array
  // z[2] keeps its element type and adds a count of 2.
  EXPECT_EQ(Types("typedef long double real;\n"
                  "typedef _Complex float cfloat;\n"
                  "typedef __uint128_t u128;\n"
                  "struct wide { long double r; double _Complex z[2]; "
                  "__int128 i; u128 u; cfloat c; };",
                  &names),
            "real = \"long double\"\n"
            "cfloat = \"float _Complex\"\n"
            "u128 = \"unsigned __int128\"\n"
            "struct wide = {\"struct\": [{\"name\": \"r\", \"data_type\": "
            "\"long double\"}, {\"name\": \"z\", \"data_type\": \"double "
            "_Complex\", \"count\": 2}, {\"name\": \"i\", \"data_type\": "
            "\"__int128\"}, {\"name\": \"u\", \"data_type\": \"unsigned "
            "__int128\"}, {\"name\": \"c\", \"data_type\": \"float "
            "_Complex\"}]}\n");
  // The typedef names come from the read above. The pointer to u128 is a box that is reported,
  // since it is not const, while cfloat and real pass by value.
  EXPECT_EQ(Function("real f(u128 *p, cfloat c)", &names),
            R"(f({"data_type": "unsigned __int128", "is_pointer": true, )"
            R"("is_in": false, "name": "p"}, {"data_type": "float _Complex", )"
            R"("is_pointer": false, "name": "c"}) -> {"data_type": )"
            R"("long double", "is_pointer": false})");
}

// Unions are described as structures are, {"union": [...]} for
// {"struct": [...]}, and are used as structures are.
TEST(CDeclarationTest, Unions) {
  // Lets the later calls see which unions have fields. At first `union later` is only mentioned,
  // in a parameter, and that mention alone enters its tag.
  Names names;
  // How a union field is written depends on whether the union has a name. `as` has a union without
  // a tag, so its description is nested in place, while `v` refers to "union value" by name.
  // value_t spells out the same fields as the union it names, as a typedef of a structure does.
  EXPECT_EQ(Types("union value { int i; double d; char text[8]; };\n"
                  "typedef union { float f; unsigned u; } bits32;\n"
                  "typedef union value value_t;\n"
                  "struct tagged { int kind; union { long l; void *p; } as; "
                  "union value v; };",
                  &names),
            "union value = {\"union\": [{\"name\": \"i\", \"data_type\": "
            "\"int\"}, {\"name\": \"d\", \"data_type\": \"double\"}, "
            "{\"name\": \"text\", \"data_type\": \"char\", \"count\": 8}]}\n"
            "bits32 = {\"union\": [{\"name\": \"f\", \"data_type\": "
            "\"float\"}, {\"name\": \"u\", \"data_type\": \"unsigned "
            "int\"}]}\n"
            "value_t = {\"union\": [{\"name\": \"i\", \"data_type\": "
            "\"int\"}, {\"name\": \"d\", \"data_type\": \"double\"}, "
            "{\"name\": \"text\", \"data_type\": \"char\", \"count\": 8}]}\n"
            "struct tagged = {\"struct\": [{\"name\": \"kind\", "
            "\"data_type\": \"int\"}, {\"name\": \"as\", \"data_type\": "
            "{\"union\": [{\"name\": \"l\", \"data_type\": \"long\"}, "
            "{\"name\": \"p\", \"data_type\": \"unsigned long\"}]}}, "
            "{\"name\": \"v\", \"data_type\": \"union value\"}]}\n");
  // By value and through pointers, as structures; one whose fields are not
  // declared is an address.
  EXPECT_EQ(
      Function("union value f(union value v, const bits32 *in, value_t *both, "
               "union later *opaque)",
               &names),
      R"(f({"data_type": "union value", "is_pointer": false, "name": "v"}, )"
      R"({"data_type": "bits32", "is_pointer": true, "name": "in"}, )"
      R"({"data_type": "union value", "is_pointer": true, "is_in": false, "name": "both"}, )"
      R"({"data_type": "void", "is_pointer": true, "name": "opaque"}) )"
      R"(-> {"data_type": "union value", "is_pointer": false})");
  // Inside a callback a pointer carries no is_in, though this one is not const: the direction is
  // described for a function's own parameters and not for a callback's. The result is named
  // "bits32", as the union has no tag and the typedef supplies the name.
  EXPECT_EQ(Function("bits32 *f(int (*cb)(union value *))", &names),
            R"(f({"data_type": {"function": {"params": [{"data_type": )"
            R"("union value", "is_pointer": true}], "return_type": )"
            R"({"data_type": "int", "is_pointer": false}}}, "is_pointer": )"
            R"(false, "name": "cb"}) -> {"data_type": "bits32", )"
            R"("is_pointer": true})");
  // Declared before its fields, then given them.
  EXPECT_EQ(Types("union later { short s; };", &names),
            "union later = {\"union\": [{\"name\": \"s\", \"data_type\": "
            "\"short\"}]}\n");
  // Before the fields were read this parameter would have been a pointer to void, as `opaque` is
  // above; with them it is a box of the union, and reported.
  EXPECT_EQ(Function("void f(union later *p)", &names),
            R"(f({"data_type": "union later", "is_pointer": true, )"
            R"("is_in": false, "name": "p"}) -> "")");
}

// Bit fields of the integer types, named or not, with their widths.
TEST(CDeclarationTest, BitFields) {
  // A bit field without a name has no "name" key, but it keeps its place in the list, because it
  // still moves the fields after it: in the first case `unsigned : 0` ends the current storage
  // unit. In `int plain, a : 1, *p` the three declarators share one type, yet only `a` gets a
  // width, and `p` becomes an address.
  const std::pair<std::string, std::string> cases[] = {
      {"struct flags { int x : 3; unsigned y : 5; unsigned : 0; int : 4; "
       "_Bool b : 1; };",
       "struct flags = {\"struct\": [{\"name\": \"x\", \"data_type\": "
       "\"int\", \"bits\": 3}, {\"name\": \"y\", \"data_type\": \"unsigned "
       "int\", \"bits\": 5}, {\"data_type\": \"unsigned int\", \"bits\": 0}, "
       "{\"data_type\": \"int\", \"bits\": 4}, {\"name\": \"b\", "
       "\"data_type\": \"bool\", \"bits\": 1}]}\n"},
      // Every integer type to its full width, beside plain fields.
      {"struct widths { char c : 8; signed char sc : 1; unsigned char uc : 8; "
       "short s : 16; unsigned short us : 16; long l : 64; unsigned long long "
       "ull : 64; int8_t i8 : 8; uint16_t u16 : 16; uint32_t u32 : 32; "
       "int64_t i64 : 64; size_t n : 64; __int128 big : 128; unsigned "
       "__int128 ubig : 128; const unsigned k : 32; int plain, a : 1, "
       "*p; };",
       "struct widths = {\"struct\": [{\"name\": \"c\", \"data_type\": "
       "\"char\", \"bits\": 8}, {\"name\": \"sc\", \"data_type\": \"signed "
       "char\", \"bits\": 1}, {\"name\": \"uc\", \"data_type\": \"unsigned "
       "char\", \"bits\": 8}, {\"name\": \"s\", \"data_type\": \"short\", "
       "\"bits\": 16}, {\"name\": \"us\", \"data_type\": \"unsigned short\", "
       "\"bits\": 16}, {\"name\": \"l\", \"data_type\": \"long\", \"bits\": "
       "64}, {\"name\": \"ull\", \"data_type\": \"unsigned long long\", "
       "\"bits\": 64}, {\"name\": \"i8\", \"data_type\": \"int8_t\", "
       "\"bits\": 8}, {\"name\": \"u16\", \"data_type\": \"uint16_t\", "
       "\"bits\": 16}, {\"name\": \"u32\", \"data_type\": \"uint32_t\", "
       "\"bits\": 32}, {\"name\": \"i64\", \"data_type\": \"int64_t\", "
       "\"bits\": 64}, {\"name\": \"n\", \"data_type\": \"size_t\", "
       "\"bits\": 64}, {\"name\": \"big\", \"data_type\": \"__int128\", "
       "\"bits\": 128}, {\"name\": \"ubig\", \"data_type\": \"unsigned "
       "__int128\", \"bits\": 128}, {\"name\": \"k\", \"data_type\": "
       "\"unsigned int\", \"bits\": 32}, {\"name\": \"plain\", "
       "\"data_type\": \"int\"}, {\"name\": \"a\", \"data_type\": \"int\", "
       "\"bits\": 1}, {\"name\": \"p\", \"data_type\": \"unsigned "
       "long\"}]}\n"},
      // In unions, and of a typedef of an integer.
      {"typedef unsigned short u16; typedef union { u16 low : 4; u16 all; } "
       "nibble;",
       "u16 = \"unsigned short\"\n"
       "nibble = {\"union\": [{\"name\": \"low\", \"data_type\": \"unsigned "
       "short\", \"bits\": 4}, {\"name\": \"all\", \"data_type\": \"unsigned "
       "short\"}]}\n"},
  };
  // The widths equal to the type's full size, such as 16 for short and 128 for __int128, are the
  // upper edge of what ReadWidth accepts; one bit more is refused in the test of faults.
  for (const auto& [text, types] : cases) {
    EXPECT_EQ(Types(text), types) << text;
  }
}

// Packed and aligned structures and unions; fields aligned by an attribute
// or _Alignas, whose alignment of a type is this platform's.
TEST(CDeclarationTest, PackingAndAlignment) {
  // Packing may stand before or after the body and counts from either place, and the largest
  // alignment wins. For struct d that is 4 in front and the larger of 8 and 2 behind, so 8. In
  // struct f the two _Alignas give 2, which a keeps; b has its own 4 as well and takes that. An
  // empty attribute list leaves no key behind.
  const std::pair<std::string, std::string> cases[] = {
      {"struct __attribute__((packed)) a { char c; int x; };",
       "struct a = {\"struct\": [{\"name\": \"c\", \"data_type\": \"char\"}, "
       "{\"name\": \"x\", \"data_type\": \"int\"}], \"packed\": true}\n"},
      {"struct b { char c; int x; } __attribute__((__packed__));",
       "struct b = {\"struct\": [{\"name\": \"c\", \"data_type\": \"char\"}, "
       "{\"name\": \"x\", \"data_type\": \"int\"}], \"packed\": true}\n"},
      {"struct c { char c; } __attribute__((aligned(16)));",
       "struct c = {\"struct\": [{\"name\": \"c\", \"data_type\": "
       "\"char\"}], \"align\": 16}\n"},
      // Both, in one list or in several, the largest alignment kept.
      {"struct __attribute__((aligned(4))) d { short s; } "
       "__attribute__((packed, aligned(8))) __attribute__((__aligned__(2)));",
       "struct d = {\"struct\": [{\"name\": \"s\", \"data_type\": "
       "\"short\"}], \"packed\": true, \"align\": 8}\n"},
      {"typedef union __attribute__((packed)) { char c; int i; } "
       "__attribute__((aligned(2))) packed_u;",
       "packed_u = {\"union\": [{\"name\": \"c\", \"data_type\": \"char\"}, "
       "{\"name\": \"i\", \"data_type\": \"int\"}], \"packed\": true, "
       "\"align\": "
       "2}\n"},
      {"typedef struct { int x; } __attribute__(()) plain;",
       "plain = {\"struct\": [{\"name\": \"x\", \"data_type\": \"int\"}]}\n"},
      // Fields: after the declarator or the bit width, or _Alignas of a
      // number or a type; the order name, data_type, count, bits, align.
      {"struct e { int x __attribute__((aligned(8))); _Alignas(16) char "
       "buf[4]; int : 0 __attribute__((aligned(4))); unsigned f : 3 "
       "__attribute__((aligned(2))); alignas(4096) char page; };",
       "struct e = {\"struct\": [{\"name\": \"x\", \"data_type\": \"int\", "
       "\"align\": 8}, {\"name\": \"buf\", \"data_type\": \"char\", "
       "\"count\": 4, \"align\": 16}, {\"data_type\": \"int\", \"bits\": 0, "
       "\"align\": 4}, {\"name\": \"f\", \"data_type\": \"unsigned int\", "
       "\"bits\": 3, \"align\": 2}, {\"name\": \"page\", \"data_type\": "
       "\"char\", \"align\": 4096}]}\n"},
      // _Alignas applies to each declarator of its line, the largest kept.
      {"struct f { _Alignas(2) _Alignas(1) short a, b "
       "__attribute__((aligned(4))); };",
       "struct f = {\"struct\": [{\"name\": \"a\", \"data_type\": \"short\", "
       "\"align\": 2}, {\"name\": \"b\", \"data_type\": \"short\", "
       "\"align\": 4}]}\n"},
  };
  // The alignments expected here are written as numbers in the texts, so they hold on any
  // platform. Those taken from a type follow separately, under a condition on the processor.
  for (const auto& [text, types] : cases) {
    EXPECT_EQ(Types(text), types) << text;
  }
#if defined(__x86_64__) || defined(__aarch64__)
  // The alignments of types on x86-64 and arm64 Linux.
  EXPECT_EQ(
      Types("typedef double real; struct g { _Alignas(long double) char a; "
            "_Alignas(__int128) char b; _Alignas(long double _Complex) char "
            "c; _Alignas(double _Complex) char d; _Alignas(float _Complex) "
            "char e; _Alignas(void *) char f; _Alignas(const real[3]) char g; "
            "_Alignas(short) char h; _Alignas(int (*)(void)) char i; "
            "_Alignas(uint64_t) char j; };"),
      "real = \"double\"\n"
      "struct g = {\"struct\": [{\"name\": \"a\", \"data_type\": \"char\", "
      "\"align\": 16}, {\"name\": \"b\", \"data_type\": \"char\", \"align\": "
      "16}, {\"name\": \"c\", \"data_type\": \"char\", \"align\": 16}, "
      "{\"name\": \"d\", \"data_type\": \"char\", \"align\": 8}, {\"name\": "
      "\"e\", \"data_type\": \"char\", \"align\": 4}, {\"name\": \"f\", "
      "\"data_type\": \"char\", \"align\": 8}, {\"name\": \"g\", "
      "\"data_type\": \"char\", \"align\": 8}, {\"name\": \"h\", "
      "\"data_type\": \"char\", \"align\": 2}, {\"name\": \"i\", "
      "\"data_type\": \"char\", \"align\": 8}, {\"name\": \"j\", "
      "\"data_type\": \"char\", \"align\": 8}]}\n");
#endif
  // A packed structure is used by its tag as any other.
  Names names;
  // The definition alone is read first, so that the function below has to find the packed
  // structure by its tag in the names.
  Read("struct __attribute__((packed)) wire { char kind; int length; };",
       &names);
  // The function's description gives the tag and says nothing of packing, which belongs to the
  // structure's own description. Being const, the parameter has no is_in.
  EXPECT_EQ(Function("struct wire f(const struct wire *w)", &names),
            R"(f({"data_type": "struct wire", "is_pointer": true, "name": )"
            R"("w"}) -> {"data_type": "struct wire", "is_pointer": false})");
  // A packed definition that a fault discards leaves its structure as it
  // was: defined again without attributes, it is neither packed nor
  // aligned.
  Read("void keep(struct redone *r);", &names);
  // The structure is read completely, and only then does the unknown type in the function's
  // parameters, at column 70, fail the text. By that time the fields and both attributes have been
  // written into a type that the earlier read had entered, so undoing them takes more than
  // dropping the new reading.
  EXPECT_EQ(Types("struct __attribute__((packed, aligned(8))) redone { char "
                  "c; }; int f(doubel);",
                  &names),
            "error: c: 1:70: expected a type, found \"doubel\"");
  // Were the fields still there, this would be compared with the packed definition as a
  // restatement. Were just the attributes left, "packed" or "align" would show in the description.
  // The plain result therefore checks both.
  EXPECT_EQ(Types("struct redone { char c; };", &names),
            "struct redone = {\"struct\": [{\"name\": \"c\", \"data_type\": "
            "\"char\"}]}\n");
}

// What unions, bit fields and alignments refuse, at its place.
TEST(CDeclarationTest, FaultsOfUnionsBitFieldsAndAlignment) {
  // The names that the cases collide with. They are read once and copied for each case.
  Names names;
  // `a` and `u` have fields and `opaque` has none, so the cases can tell a clash of keywords,
  // which all three can cause, from a second definition, which needs fields to be there already.
  Read("struct a { int x; }; union u { int i; }; struct opaque;", &names);
  // Places are line and column, both from 1. In `struct s { int x : 33; }` the width starts after
  // 19 characters, so the fault is at 1:20. A width that is an expression is reported at its first
  // token: `1 << 6` is 64, above int's 32, yet the message quotes "1". A fault about use by value
  // has no place, only the "c: " in front.
  const std::pair<std::string, std::string> cases[] = {
      // struct, union and enum tags share one namespace.
      {"union a { int y; };", "c: 1:7: the tag a names struct a, not a union"},
      {"void f(union a *p)", "c: 1:14: the tag a names struct a, not a union"},
      {"typedef struct u s;",
       "c: 1:16: the tag u names union u, not a structure"},
      {"union opaque *f(void)",
       "c: 1:7: the tag opaque names struct opaque, not a union"},
      {"struct b { int x; }; union b { int y; };",
       "c: 1:28: the tag b names struct b, not a union"},
      {"union u { int j; };", "c: 1:9: union u has its fields already"},
      {"union;", R"(c: 1:6: expected a union's tag or its fields, found ";")"},
      {"void f(union w { int i; } v)",
       "c: 1:16: a union is declared before the prototype whose parameters "
       "use it, not in them"},
      {"union w f(union w v)",
       "c: union w is used by value, but its fields are not declared"},
      // Bit widths from 0 to the type's width, decimal; 0 unnamed alone.
      {"struct s { int x : 33; };",
       R"(c: 1:20: expected a bit field's width, an integer from 0 to )"
       R"(32, found "33")"},
      {"struct s { _Bool b : 2; };",
       R"(c: 1:22: expected a bit field's width, an integer from 0 to )"
       R"(1, found "2")"},
      {"struct s { unsigned char c : 9; };",
       R"(c: 1:30: expected a bit field's width, an integer from 0 to )"
       R"(8, found "9")"},
      {"struct s { int x : ; };",
       R"(c: 1:20: expected a bit field's width, an integer from 0 to )"
       R"(32, found ";")"},
      {"struct s { int x : 0; };",
       "c: 1:20: bit field x has a width of 0, which only an unnamed bit "
       "field may have"},
      {"struct s { double d : 3; };",
       "c: 1:19: bit field d is a double, not an integer"},
      {"struct s { long double : 0; };",
       "c: 1:24: a bit field is a long double, not an integer"},
      {"struct s { float _Complex z : 1; };",
       "c: 1:27: bit field z is a float _Complex, not an integer"},
      {"struct s { int *p : 3; };",
       "c: 1:16: bit field p is a pointer, not an integer"},
      {"struct s { int a[2] : 3; };",
       "c: 1:16: bit field a is an array, not an integer"},
      {"struct s { struct a v : 3; };",
       "c: 1:21: bit field v is a structure, not an integer"},
      {"struct s { union u v : 3; };",
       "c: 1:20: bit field v is a union, not an integer"},
      {"struct s { _Alignas(4) int x : 3; };",
       "c: 1:28: C allows no _Alignas on bit field x"},
      {"int f(int x : 3)", R"x(c: 1:13: expected ")", found ":")x"},
      // Alignments: decimal powers of two from 1 to 4096.
      {"struct s { int x; } __attribute__((aligned(3)));",
       R"(c: 1:44: expected an alignment, a power of two from 1 to 4096, )"
       R"(found "3")"},
      {"struct s { int x __attribute__((aligned(8192))); };",
       R"(c: 1:41: expected an alignment, a power of two from 1 to 4096, )"
       R"(found "8192")"},
      {"struct s { _Alignas(0) int x; };",
       R"(c: 1:21: expected an alignment, a power of two from 1 to 4096, )"
       R"(found "0")"},
      {"struct s { _Alignas(struct a) char c; };",
       "c: 1:21: _Alignas takes a structure's alignment as a number, not its "
       "type"},
      {"struct s { _Alignas(union u *) char c; _Alignas(void) char d; };",
       "c: 1:49: _Alignas takes a type with values"},
      {"struct s { _Alignas(int x) char c; };",
       R"(c: 1:25: expected a type alone, found "x")"},
      {"struct s { _Alignas(\"8\") char c; };",
       R"(c: 1:21: expected an alignment or a type, found ""8"")"},
      {"struct s { _Alignas(1 / 0) char c; };",
       R"(c: 1:21: expected an alignment, a power of two from 1 to 4096, )"
       R"(found "1")"},
      {"struct s { int x : 1 << 6; };",
       R"(c: 1:20: expected a bit field's width, an integer from 0 to 32, )"
       R"(found "1")"},
      {"struct s { int x : y; };",
       R"(c: 1:20: expected a bit field's width, an integer from 0 to 32, )"
       R"(found "y")"},
      {"struct s { char tail[]; int after; };",
       R"(c: 1:25: expected a flexible array as the last field, found "int")"},
      {"int f(int a[-1])",
       R"(c: 1:13: expected an array size, an integer from 0 up, found "-")"},
      {"int f(int a[n])", "c: 1:13: n names no constant (in an array size)"},
      {"enum e { A = 1 / 0 };", "c: 1:16: a division by zero"},
      {"enum e { A = 0x7fffffff + 1 };",
       "c: 1:25: the constant expression overflows its type"},
      {"enum e { A, A };", "c: 1:13: the constant A is 0 already"},
      {"enum a { X };", "c: 1:6: the tag a names struct a, not an enumeration"},
      {"#include <stdio.h>\nint f(void);",
       "c: 1:1: #include is a preprocessor line this reader does not follow: "
       "preprocess the text first (an include request does)"},
      {"#if 1\nint f(void);\n#endif",
       "c: 1:1: #if is a preprocessor line this reader does not follow: "
       "preprocess the text first (an include request does)"},
      {"#pragma pack(3)\nstruct s { int x; };",
       "c: 1:1: a #pragma pack this reader does not read: pack(N), pack(), "
       "pack(push[, ID][, N]) or pack(pop[, ID | N])"},
      {"#pragma pack(pop)", "c: 1:1: #pragma pack(pop) with nothing pushed"},
      {"struct s { _Alignas(x) char c; };",
       R"(c: 1:21: expected an alignment or a type, found "x")"},
      {"struct s __attribute__((packed)) { char c; };",
       "c: 1:10: attributes go after struct or after the structure's closing "
       "brace, not after its tag"},
      {"struct __attribute__((packed)) s *f(void)",
       R"(c: 1:34: expected a structure's fields after its attributes, found )"
       R"("*")"},
      {"int f(_Alignas(8) int x)",
       "c: 1:7: _Alignas aligns a structure's field, and nothing else here"},
      {"typedef alignas(8) int aligned_int;",
       "c: 1:9: alignas aligns a structure's field, and nothing else here"},
  };
  // Most of these texts differ from a valid one in a single respect, so a changed message points
  // at the check that moved.
  for (const auto& [text, message] : cases) {
    // What one text adds to the table is then not there for the next. The tag s, for one, is used
    // by many cases with different fields and would otherwise be open to clashes.
    Names fresh = names;
    // Function also serves the texts that declare types alone, since just the fault is compared.
    // Such a text, if accepted by mistake, gives an empty string and fails the check all the same.
    EXPECT_EQ(Function(text, &fresh), "error: " + message) << text;
  }
}

// A text that is no declaration this reader knows is refused at its place.
TEST(CDeclarationTest, FaultsNameTheirPlace) {
  // Names that exist before the faulty texts are read, copied for each of them below.
  Names names;
  // `known` must have its fields already, so that giving it another field is refused as a second
  // definition, at the brace in column 14.
  Read("struct known { int a; }; typedef int taken;", &names);
  // The nesting cases give exact columns. "int f(int " has 10 characters, so column 74 is the 64th
  // parenthesis, and the case with 100000 of them must fail at the same spot as the one with 65.
  // Stars and array sizes are reported where their declarator begins or at its name, columns 11
  // and 19. A missing token at the end of the text is placed one past its last character: `int
  // f(int x` has 11, giving 1:12.
  const std::pair<std::string, std::string> cases[] = {
      {"double frexp(doubel x, int *exp)",
       R"(c: 1:14: expected a type, found "doubel")"},
      {"doubel frexp(double x)", R"(c: 1:1: expected a type, found "doubel")"},
      {"int f(int x", R"x(c: 1:12: expected ")", found the end)x"},
      {"int f(int x,\n  int y;", R"x(c: 2:8: expected ")", found ";")x"},
      // Old compilers read a lone _Complex as double _Complex.
      {"double f(_Complex z)",
       "c: 1:10: _Complex alone names no type: float _Complex, double "
       "_Complex or long double _Complex"},
      {"unsigned double f(void)",
       R"(c: 1:1: expected a type, found "unsigned double")"},
      {"struct known { int b; };",
       "c: 1:14: struct known has its fields "
       "already"},
      {"int f(...)",
       R"x(c: 1:10: expected a fixed parameter first, found ")")x"},
      {"int f(struct p { int a; } v)",
       "c: 1:16: a structure is declared before the prototype whose "
       "parameters use it, not in them"},
      {"int f(int (*cb)(int, ...))",
       "c: parameter 1 is a callback, which cannot take varargs"},
      // Nesting that would exhaust the stack is refused where it passes
      // the limit: parentheses, pointers, arrays, structures, callbacks.
      {"int f(int " + std::string(65, '(') + "x" + std::string(65, ')') + ")",
       "c: 1:74: declarations nest deeper than 64 levels"},
      {"int f(int " + std::string(100000, '(') + "x" +
           std::string(100000, ')') + ")",
       "c: 1:74: declarations nest deeper than 64 levels"},
      {"int f(int " + std::string(100000, '*') + "x)",
       "c: 1:11: declarations nest deeper than 64 levels"},
      {"struct deep { int a" +
           [] {
             // Builds a hundred array sizes in a row, well over the limit of 64. Each adds a level
             // to the type although none of them is nested in the text, so this tests the depth of
             // the type and not that of the parser.
             std::string dims;
             for (int i = 0; i < 100; ++i) dims += "[2]";
             return dims;
           }() +
           "; };",
       "c: 1:19: declarations nest deeper than 64 levels"},
      {[] {
         // Each repetition is 9 characters. After 64 of them, 576 characters, the 65th keyword
         // starts at column 577 and its brace stands at 584, which is the place expected: the
         // reader checks the depth once the keyword is taken.
         std::string text;
         for (int i = 0; i < 100; ++i) text += "struct { ";
         // The braces are never closed. The limit is passed long before the end of the text, so a
         // message about a missing brace would mean that the depth check came too late.
         return text + "int a;";
       }(),
       "c: 1:584: declarations nest deeper than 64 levels"},
      {[] {
         // A callback that takes a callback, a hundred deep. With 6 characters in front and 8 for
         // each level, the 63rd starts at column 503 and its star is at 508, the place expected.
         std::string text = "int f(";
         for (int i = 0; i < 100; ++i) text += "int (*)(";
         // Left open on purpose of the case: the reader has to stop at the limit and not at the
         // end of the text.
         return text;
       }(),
       "c: 1:508: declarations nest deeper than 64 levels"},
      {"int f(int @)", "c: 1:11: a character this reader does not know: @"},
      {"int f(void) /* open", "c: 1:13: a comment that does not end"},
      {"struct s f(struct s v)",
       "c: struct s is used by value, but its fields are not declared"},
      // _In_reads_ counts from 1, or names a parameter, and marks a
      // parameter alone; a callback's names one of its own and marks a
      // pointer to values.
      {"int f(_In_reads_(0) const char *s)",
       "c: 1:18: expected a count of elements, from 1 to 1048576, or a "
       "parameter's name, found \"0\""},
      {"int f(_In_reads_(-1) const char *s)",
       "c: 1:18: expected a count of elements, from 1 to 1048576, or a "
       "parameter's name, found \"-\""},
      {"int f(_In_reads_ const char *s)",
       R"(c: 1:18: expected "(", found "const")"},
      {"int f(_In_reads_(a b) const char *s)", "c: 1:18: a names no constant"},
      {"_In_reads_(n) int f(int n)",
       "c: 1:1: _In_reads_ marks a parameter, and nothing else here"},
      {"struct r { _In_reads_(n) char *p; }; int f(struct r x)",
       "c: 1:12: _In_reads_ marks a parameter, and nothing else here"},
      {"void f(void (*cb)(_In_reads_(n) const char *s, int len))",
       "c: _In_reads_(n) of a callback's parameter 1 names none of its "
       "parameters"},
      {"void f(void (*cb)(_In_reads_(len) int s, int len))",
       "c: a callback's parameter 1 is marked _In_reads_, which counts the "
       "values a pointer points at, and it points at none"},
      {"void f(void (*cb)(_In_reads_(len) struct opaque *s, int len))",
       "c: a callback's parameter 1 is marked _In_reads_, which counts the "
       "values a pointer points at, and it points at none"},
  };
  for (const auto& [text, message] : cases) {
    // A copy for each case, so that tags the texts declare, such as `deep` or `r`, do not pile up
    // in one table.
    Names fresh = names;
    // Only the first 100 characters are shown on a mismatch, because the longest case here has
    // more than 200000, and 100 are enough to tell which one failed.
    EXPECT_EQ(Function(text, &fresh), "error: " + message)
        << text.substr(0, 100);
  }
}

// Structures laid out as calls lay them out, for sizeof in a text.
class TestLayouts : public Layouts {
 public:
  // Answers the reader's question for the size and alignment of a structure, size first. It goes
  // by way of the JSON description: the type is described, parsed back and built into a Shape. For
  // `struct s { char c; double d; }` this gives 16 and 8, as d starts at 8. An Error thrown on the
  // way passes through to the caller.
  std::pair<size_t, size_t> Of(const TypeRef& record) override {
    json::Value description =
        json::Parse(TypeDescription(record, true), "c", &arena_);
    // The shape is needed only until its two numbers are copied into the pair, so nothing from the
    // arena leaves this method.
    const Shape* shape = BuildRecord(description, Place("c"), &arena_, nullptr);
    return {shape->size, shape->align};
  }

 private:
  // Passed both to the JSON parser and to BuildRecord. As a member it outlives the single call and
  // is shared by the layouts one reading asks for.
  Arena arena_;
};

// Everything `text` declares, a line each: "f(PARAMS) -> RESULT" (with
// " as SYMBOL" for an asm label), "NAME = DESCRIPTION" for a type, "N =
// V" for a constant and "passed NAME (KIND): WHY"; or "error: " and the
// fault.
std::string Summary(const std::string& text, Names* names = nullptr) {
  Names own;
  // Declared outside the try and before the read, which takes its address. The other helpers pass
  // no layouts, so texts that need sizeof of a structure are tested through Summary.
  TestLayouts layouts;
  try {
    // The third argument is left null; the fourth lets a constant expression in the text ask for a
    // structure's layout.
    Reading read =
        Read(text, names != nullptr ? names : &own, nullptr, &layouts);
    std::string out;
    for (const Declaration& d : read.declarations) {
      if (d.kind != Declaration::Kind::kFunction) {
        std::string description;
        // An inner try, so that a type which reads well but cannot be described turns only its own
        // line into an error. The declarations after it are still listed; a fault of Read itself
        // goes to the outer handler and replaces everything.
        try {
          description = TypeDescription(d.type);
        } catch (const Error& e) {
          description = "error: " + e.message();
        }
        out += d.name + " = " + description + "\n";
        continue;
      }
      out += d.name + "(";
      // Here the function's line keeps what was written before the fault. For qsort_b the first
      // parameter is there, then "error: " follows directly, with no comma and no closing
      // parenthesis: the separator is joined to the description before either is appended, so a
      // throw loses both.
      try {
        for (size_t i = 0; i < d.type->params.size(); ++i) {
          out +=
              (i > 0 ? ", " : "") + ParamDescription(d.type->params[i], i + 1);
        }
        out += ") -> " + ResultDescription(d.type->target);
      } catch (const Error& e) {
        out += "error: " + e.message();
      }
      // Stands outside the try, so these marks are added even to a line that ended in an error.
      // The order is fixed, first " variadic" and then the symbol, as in the line for sscanf.
      if (d.type->variadic) out += " variadic";
      if (!d.symbol.empty()) out += " as " + d.symbol;
      out += "\n";
    }
    // The groups follow one another in a fixed order: declarations, constants, aliases, names
    // passed over. The output thus does not show how they were mixed in the text, and an
    // enumeration's constants appear after a function declared later.
    for (const Constant& constant : read.constants) {
      out += constant.name + " = " + constant.value.Text() + "\n";
    }
    for (const Alias& alias : read.aliases) {
      out += "alias " + alias.name + " = " + alias.function + "\n";
    }
    // A passed-over item may have no name. A static assertion gives "passed  (assertion)" with two
    // spaces, which the expected strings must keep.
    for (const PassedOver& passed : read.passed_over) {
      out += "passed " + passed.name + " (" + passed.kind + "): " + passed.why +
             "\n";
    }
    return out;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// The description of an int without a name, as a parameter or a result, which is frequent enough
// in the tables below to be shared.
const std::string kInt = R"({"data_type": "int", "is_pointer": false})";

// What preprocessed headers hold around their declarations: attributes
// anywhere, __extension__, storage classes and function specifiers, the
// restrict and const spellings, asm labels, parenthesised declarators,
// several functions a text; and what has no call meaning, passed over.
TEST(CDeclarationTest, WhatHeadersHold) {
  // Passed-over functions are listed after the variables and the assertion, though f, g and h come
  // first in their text: an inline definition is no loss if the function is also declared, as atoi
  // shows. In an asm label neighbouring strings are joined, so "" and "__isoc99_sscanf" give one
  // symbol. `(*(g))(int)` declares a pointer to a function and counts as a variable, whereas h is
  // a function whose result, a function pointer, is an address.
  const std::pair<std::string, std::string> cases[] = {
      {"extern int strcmp (const char *__s1, const char *__s2) "
       "__attribute__ ((__nothrow__ , __leaf__)) __attribute__ ((__pure__)) "
       "__attribute__ ((__nonnull__ (1, 2)));",
       R"(strcmp({"data_type": "char", "is_pointer": false, "name": "__s1"}, )"
       R"({"data_type": "char", "is_pointer": false, "name": "__s2"}) -> )" +
           kInt + "\n"},
      {"__extension__ extern __inline __attribute__((__gnu_inline__)) int "
       "f(void) { return 1; }\n"
       "static __inline int g(int x) { { return x; } }\n"
       "static int h(void);\n"
       "_Noreturn void die(int) __attribute__((__noreturn__));\n"
       "extern __thread int depth; extern char *tzname[2]; int v = 3, *w;\n"
       "_Static_assert(sizeof(int) == 4, \"int\");",
       "die(" + kInt + R"() -> "")" +
           "\n"
           "passed depth (variable): a variable, which is no function to call\n"
           "passed tzname (variable): a variable, which is no function to "
           "call\n"
           "passed v (variable): a variable, which is no function to call\n"
           "passed w (variable): a variable, which is no function to call\n"
           "passed  (assertion): _Static_assert, the compiler's check\n"
           "passed f (function): an inline function, defined in the text\n"
           "passed g (function): an inline function, defined in the text\n"
           "passed h (function): a static function, which no library "
           "exports\n"},
      // An inline definition of a function also declared is no loss.
      {"int atoi(const char *s); extern __inline int atoi(const char *s) { "
       "return 0; }",
       R"(atoi({"data_type": "char", "is_pointer": false, "name": "s"}) -> )" +
           kInt + "\n"},
      // asm labels bind the symbol; restrict and const as glibc spells them.
      {"extern int fscanf (FILE *__restrict __stream, const char "
       "*__restrict __format, ...) __asm__ (\"\" \"__isoc99_fscanf\");",
       "error: c: 1:20: expected a type, found \"FILE\""},
      {"extern int sscanf (const char *__restrict __s, __const char "
       "*__restrict__ __format, ...) __asm__ (\"\" \"__isoc99_sscanf\") "
       "__attribute__((__nothrow__));",
       R"(sscanf({"data_type": "char", "is_pointer": false, "name": "__s"}, )"
       R"({"data_type": "char", "is_pointer": false, "name": "__format"}) -> )" +
           kInt + " variadic as __isoc99_sscanf\n"},
      // Parenthesised declarators, as libpng's and zlib's macros make them.
      {"int (f)(void); extern int (*(g))(int); void (*(h)(int x))(void);",
       "f() -> " + kInt +
           "\n"
           "h(" +
           std::string(
               R"({"data_type": "int", "is_pointer": false, "name": "x"}) -> )"
               R"({"data_type": "unsigned long", "is_pointer": false})") +
           "\n"
           "passed g (variable): a variable, which is no function to call\n"},
      {"int * __attribute__((unused)) const p(int * restrict q, "
       "int a[static 4], int b[const]);",
       R"(p({"data_type": "int", "is_pointer": true, "is_in": false, "name": "q"}, )"
       R"({"data_type": "int", "is_pointer": true, "count": 4, "is_in": false, "name": "a"}, )"
       R"({"data_type": "int", "is_pointer": true, "count": null, "is_in": false, "name": "b"}) )"
       R"(-> {"data_type": "int", "is_pointer": true})"
       "\n"},
      // Attributes that change a call are not followed: the function is
      // passed over.
      {"int __attribute__((ms_abi)) w(int);",
       "passed w (function): attribute ms_abi changes how it is called, "
       "which this reader does not follow\n"},
      // Unspecified (void) lists, K&R's empty ones; a prototype may end
      // without ";".
      {"int a(void); int b(); int c(void)",
       "a() -> " + kInt + "\nb() -> " + kInt + "\nc() -> " + kInt + "\n"},
      {"", ""},
  };
  // No names are carried over, which the case of fscanf relies on: FILE has no declaration in its
  // text, so it must be refused as an unknown type.
  for (const auto& [text, summary] : cases) {
    EXPECT_EQ(Summary(text), summary) << text;
  }
}

// Enumerations: their constants with values (expressions of earlier ones
// included) and their type as GCC makes it; object-like macros whose body
// is an integer constant expression, the compiler's own not reported.
TEST(CDeclarationTest, EnumerationsAndMacros) {
  // The enumeration's values follow from the step of one: GREEN is 5, so BLUE is 6 and MIX is 0 |
  // 6 << 2 = 24. 0x80000000 is past int with no negative beside it, so enum big is unsigned int,
  // and 1L << 40 makes enum wide a long. Among the macros LIMIT is 2147483647 / 2 = 1073741823 and
  // ORDER is 4 + 1 = 5, though LATER comes after it. BAD divides by zero and is left out without
  // failing the text.
  const std::pair<std::string, std::string> cases[] = {
      {"enum color { RED, GREEN = 5, BLUE, MIX = RED | BLUE << 2, };\n"
       "typedef enum { A = -1, B } sign_t;\n"
       "enum big { HUGE = 0x80000000 }; enum wide { W = 1L << 40 };\n"
       "enum neg { N = -2147483647 - 1, P = 0x7fffffff };\n"
       "int paint(enum color c, sign_t s);",
       "enum color = \"int\"\n"
       "sign_t = \"int\"\n"
       "enum big = \"unsigned int\"\n"
       "enum wide = \"long\"\n"
       "enum neg = \"int\"\n"
       "paint(" +
           std::string(
               R"({"data_type": "int", "is_pointer": false, "name": "c"}, )"
               R"({"data_type": "int", "is_pointer": false, "name": "s"}) -> )") +
           kInt +
           "\nRED = 0\nGREEN = 5\nBLUE = 6\nMIX = 24\nA = -1\nB = 0\n"
           "HUGE = 2147483648\nW = 1099511627776\nN = -2147483648\n"
           "P = 2147483647\n"},
      // Macros in order: later ones may use earlier ones and enumeration
      // constants, and a body may name a macro defined after it.
      {"# 1 \"<built-in>\"\n#define __INT_MAX__ 0x7fffffff\n"
       "# 1 \"lib.h\"\n#define LIMIT (__INT_MAX__ / 2)\n"
       "#define ORDER (LATER + 1)\n#define LATER 4\n"
       "enum { CHUNK = 8 };\n#define CHUNKS (CHUNK * 2u)\n"
       "#define NAME \"text\"\n#define PI 3.14\n#define F(x) (x)\n"
       "#define EMPTY\n#define GONE 1\n#undef GONE\n"
       "#define SOCK SOCK\nenum { SOCK = 1 };\n"
       "#define BAD (1 / 0)\n#define BYTE unsigned char\n",
       "CHUNK = 8\nSOCK = 1\nLIMIT = 1073741823\nORDER = 5\nLATER = 4\n"
       "CHUNKS = 16\n"},
      // A macro whose body is a function's name is another name of it,
      // the function declared before it or after; not one of another
      // macro, of what is no function, of a function it undefines, nor
      // the compiler's own.
      {"#define mpz_init __gmpz_init\nvoid __gmpz_init(int *z);\n"
       "#define again mpz_init\n#define early late  \nint late(void);\n"
       "#define gone late\n#undef gone\n#define size_type int\n"
       "#define late late\n# 1 \"<built-in>\"\n#define __builtin late\n",
       "__gmpz_init(" +
           std::string(
               R"({"data_type": "int", "is_pointer": true, "is_in": false, "name": "z"}) -> "")") +
           "\nlate() -> " + kInt +
           "\nalias early = late\nalias mpz_init = __gmpz_init\n"},
      // sizeof and _Alignof of the text's own structures, as laid out.
      {"struct s { char c; double d; };\n"
       "#define SIZE sizeof(struct s)\n"
       "enum { ALIGN = _Alignof(struct s), ARRAY = sizeof(int[3]) };\n"
       "struct t { char pad[sizeof(struct s) - 1]; };",
       "struct s = {\"struct\": [{\"name\": \"c\", \"data_type\": "
       "\"char\"}, {\"name\": \"d\", \"data_type\": \"double\"}]}\n"
       "struct t = {\"struct\": [{\"name\": \"pad\", \"data_type\": "
       "\"char\", \"count\": 15}]}\n"
       "ALIGN = 8\nARRAY = 12\nSIZE = 16\n"},
  };
  // The last case uses layouts: struct s is 16 bytes, so SIZE is 16 and pad has 16 - 1 = 15
  // elements, and three ints make ARRAY 12. These numbers assume a 4-byte int and a double aligned
  // to 8.
  for (const auto& [text, summary] : cases) {
    EXPECT_EQ(Summary(text), summary) << text;
  }
  // Constants stay the session's: a later text uses them.
  Names names;
  // Called for its effect on `names`; the returned text is ignored. It leaves one constant from an
  // enumeration and one from a macro, so both kinds are tried by the read below.
  Summary("enum { FOUR = 4 };\n#define EIGHT (FOUR * 2)", &names);
  // EIGHT is 4 * 2 = 8 and FOUR is 4, the counts of the two arrays. The constants are not listed
  // again, as this text does not define them.
  EXPECT_EQ(Summary("struct later { int a[EIGHT]; short b[FOUR]; };", &names),
            "struct later = {\"struct\": [{\"name\": \"a\", \"data_type\": "
            "\"int\", \"count\": 8}, {\"name\": \"b\", \"data_type\": "
            "\"short\", \"count\": 4}]}\n");
}

// Types that real headers write: forward typedefs completed later, types
// the program names restated, #pragma pack, anonymous members, flexible
// arrays, va_list, _Float128, blocks and vector types.
TEST(CDeclarationTest, TypesHeadersWrite) {
  // S is a typedef made before its structure has fields, yet it is described with them, since both
  // names share one type. Restating a typedef as the same type adds no line; as another type it is
  // passed over and the first stands, so size_t2 stays int. `pack` is 1 for struct p and gone for
  // q after the pop. Members without a name keep their place with no "name" key, and data[] has a
  // count of 0.
  const std::pair<std::string, std::string> cases[] = {
    {"typedef struct s S; struct s { S *next; int v; };\n"
     "typedef unsigned long size_t; typedef signed char int8_t;\n"
     "typedef long long int64_t; typedef float _Float32;\n"
     "typedef int size_t2; typedef int size_t2;\n"
     "typedef short uint64_t; typedef long size_t2;",
     "S = {\"struct\": [{\"name\": \"next\", \"data_type\": "
     "\"unsigned long\"}, {\"name\": \"v\", \"data_type\": \"int\"}]}\n"
     "struct s = {\"struct\": [{\"name\": \"next\", \"data_type\": "
     "\"unsigned long\"}, {\"name\": \"v\", \"data_type\": \"int\"}]}\n"
     "size_t2 = \"int\"\n"
     "passed uint64_t (type): restates as another type what the program "
     "names uint64_t\n"
     "passed size_t2 (type): declared before as another type, which "
     "stands\n"},
    {"#pragma pack(push, 1)\nstruct p { char c; int i; };\n"
     "#pragma pack(pop)\nstruct q { char c; int i; };",
     "struct p = {\"struct\": [{\"name\": \"c\", \"data_type\": "
     "\"char\"}, {\"name\": \"i\", \"data_type\": \"int\"}], "
     "\"pack\": 1}\n"
     "struct q = {\"struct\": [{\"name\": \"c\", \"data_type\": "
     "\"char\"}, {\"name\": \"i\", \"data_type\": \"int\"}]}\n"},
    {"struct msg { int kind; union { long l; struct { short a, b; }; }; "
     "__extension__ unsigned char data[]; };",
     "struct msg = {\"struct\": [{\"name\": \"kind\", \"data_type\": "
     "\"int\"}, {\"data_type\": {\"union\": [{\"name\": \"l\", "
     "\"data_type\": \"long\"}, {\"data_type\": {\"struct\": "
     "[{\"name\": \"a\", \"data_type\": \"short\"}, {\"name\": \"b\", "
     "\"data_type\": \"short\"}]}}]}}, {\"name\": \"data\", "
     "\"data_type\": \"unsigned char\", \"count\": 0}]}\n"},
    {"typedef __builtin_va_list __gnuc_va_list; typedef __gnuc_va_list "
     "va_list;\nint vprintf(const char *f, __gnuc_va_list ap);\n"
     "struct holder { va_list ap; };",
     "__gnuc_va_list = \n"
     "vprintf(" +
         std::string(
             R"({"data_type": "char", "is_pointer": false, "name": "f"}, )"
             R"({"data_type": "void", "is_pointer": true, "name": "ap"}) -> )") +
         kInt +
         "\n"
         "struct holder = error: c: field ap is a va_list, whose layout this "
         "reader does not know\n"},
#if defined(__aarch64__) && !defined(__APPLE__)
    {"int __fpclassifyf128(_Float128 x);",
     R"(__fpclassifyf128({"data_type": "long double", "is_pointer": false, "name": "x"}) -> )" +
         kInt + "\n"},
#else
    {"int __fpclassifyf128(_Float128 x);",
     "__fpclassifyf128(error: c: _Float128 has no type here\n"},
#endif
    {"void qsort_b(void *, int (^cmp)(const void *, const void *));"
     "typedef int v4si __attribute__((vector_size(16)));"
     "v4si add(v4si a);",
     "qsort_b({\"data_type\": \"unsigned char\", \"is_pointer\": true, "
     "\"count\": null, \"encoding\": \"base64\", \"is_in\": false}"
     "error: c: a block (^), which has no call meaning here\n"
     "v4si = error: c: attribute vector_size changes its layout, which "
     "this reader does not follow\n"
     "add(error: c: attribute vector_size changes its layout, which this "
     "reader does not follow\n"},
  };
  // Several expected strings contain "error: " in the middle. These texts are accepted as a whole,
  // and just the lines of the types that cannot be laid out, and of the functions that use them,
  // carry the reason.
  for (const auto& [text, summary] : cases) {
    EXPECT_EQ(Summary(text), summary) << text;
  }
  // A structure restated with the same fields, as a header read again
  // restates it, is the same; with others, a fault.
  Names names;
  // The first reading, whose text is ignored. It has a structure with a tag and one known only by
  // its typedef, because the two are recognised on a second reading by different names.
  Summary("struct r { int a; }; typedef struct { int b; } anon;", &names);
  // An empty result says more than the absence of a fault: a restatement is not reported again, so
  // reading a header twice does not list its types twice.
  EXPECT_EQ(
      Summary("struct r { int a; }; typedef struct { int b; } anon;", &names),
      "");
  // The field has the same name but is a long where it was an int, so comparing names alone would
  // miss it. The fault is placed at the opening brace, after the 9 characters of "struct r ".
  EXPECT_EQ(Summary("struct r { long a; };", &names),
            "error: c: 1:10: struct r has its fields already");
  // Gives E1 the value 0 and E2 the value 4, the state against which the next three readings are
  // held.
  Summary("enum e { E1, E2 = 4 };", &names);
  // Neither the enumeration nor its constants appear, because ReadEnum returns before it reports
  // them when the names and the type agree.
  EXPECT_EQ(Summary("enum e { E1, E2 = 4 };", &names), "");
  // E1 is 0 as before and E3 is a new name, so no single constant clashes. It is the list as a
  // whole that differs, which is noticed after the closing brace and reported at the tag.
  EXPECT_EQ(Summary("enum e { E1, E3 };", &names),
            "error: c: 1:6: enum e has its constants already");
  // Here the names agree and a value does not. DefineConstant refuses it while the list is still
  // being read, so the message names the constant and its place, column 14, instead of the
  // enumeration.
  EXPECT_EQ(Summary("enum e { E1, E2 = 5 };", &names),
            "error: c: 1:14: the constant E2 is 4 already");
}

}  // namespace
}  // namespace c
