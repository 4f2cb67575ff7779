#include "arrays.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "answer.h"
#include "error.h"
#include "json_reader.h"
#include "json_writer.h"
#include "request.h"
#include "test_helpers.h"
#include "values.h"

namespace {

Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

// The written report of `params` as ConvertParams and AppendReport make it
// (no function runs: each box keeps what it was given), or the fault.
std::string Report(const std::string& params) {
  try {
    json::Value params_data = json::Parse(params, "params", &TestArena());
    CountBudget budget;
    std::span<Argument> arguments =
        ConvertParams(params_data, Dialect::kSession, &budget, &TestArena());
    std::string report;
    AppendReport(arguments, &TestArena(), &report);
    return report;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

std::string Box(const std::string& type, const std::string& count,
                const std::string& value) {
  return test_json::Counted(type, count, value);
}

struct Case {
  std::string type;
  std::string count;
  std::string value;
  std::string read_back;  // The entry's value as written, or "error: ...".
};

// Checks each case's report: the params that `params` makes of it, reported
// as one entry of its type holding its read_back, or its fault.
template <size_t N, typename MakeParams>
void ExpectReports(const Case (&cases)[N], MakeParams params) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.count + " " + c.value);
    std::string expected = c.read_back.starts_with("error: ")
                               ? c.read_back
                               : R"([{"name": "", "data_type": ")" + c.type +
                                     R"(", "value": )" + c.read_back + "}]";
    EXPECT_EQ(Report(params(c)), expected);
  }
}

TEST(ArraysTest, ElementsOfEveryTypeReadBackExactly) {
  const Case cases[] = {
      {"bool", "4", R"([true, 0, "false"])", "[true, false, true, false]"},
      {"unsigned char", "5", "[0, 255, 300, -1]", "[0, 255, 44, 255, 0]"},
      {"short", "2", "[-32768, 32768]", "[-32768, -32768]"},
      {"unsigned short", "2", "[65535, -1]", "[65535, 65535]"},
      {"int", "3", "[-2147483648, 4294967295]", "[-2147483648, -1, 0]"},
      {"unsigned int", "1", "[-1]", "[4294967295]"},
      {"long", "2", "[-9223372036854775808]", "[-9223372036854775808, 0]"},
      {"unsigned long", "1", "[18446744073709551615]",
       "[18446744073709551615]"},
      {"long long", "1", "[18446744073709551623]", "[7]"},
      {"unsigned long long", "2", "[-1, true]", "[18446744073709551615, 1]"},
      {"float", "3", "[0.1, 16777217, 3.5e38]",
       "[0.10000000149011612, 16777216.0, Infinity]"},
      {"double", "4", "[1e400, -0.0, NaN]", "[Infinity, -0.0, NaN, 0.0]"},
      {"int", "3", "[]", "[0, 0, 0]"},
      // A char box with a count is a text buffer, read up to its NUL.
      {"char", "8", R"("h\u00e9")", R"("h\u00e9")"},
      {"char", "4", R"("abc")", R"("abc")"},
      {"char", "4", R"("")", R"("")"},
      {"char", "9", R"("a\u0000b")", R"("a")"},
      // Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF, and
      // such bytes read back as them.
      {"char", "8", R"("\udcff\udc80a\udce9")", R"("\udcff\udc80a\udce9")"},
      {"char", "8", R"("\udced\udcb2\udc80")", R"("\udced\udcb2\udc80")"},
      // No elements: a box all the same.
      {"int", "0", "[]", "[]"},
      {"char", "0", R"("")", R"("")"},
      {"signed char", "2", "[-1, 200]", "[-1, -56]"},
  };
  ExpectReports(cases, [](const Case& c) {
    return "[" + Box(c.type, c.count, c.value) + "]";
  });
}

// Bytes as base64 go in and come back as the same text, every byte kept.
TEST(ArraysTest, BytesInBase64) {
  auto box = [](const std::string& type, const std::string& count,
                const std::string& value) {
    return R"([{"data_type": ")" + type +
           R"(", "is_pointer": true, "count": )" + count + R"(, "value": ")" +
           value + R"(", "encoding": "base64", "is_in": false}])";
  };
  const Case cases[] = {
      {"unsigned char", "4", "AP+A", R"("AP+AAA==")"},
      {"char", "3", "aGk=", R"("aGkA")"},
      {"signed char", "0", "", R"("")"},
      {"char", "2", "aGVs",
       "error: parameter 1: 3 bytes do not fit a count of 2"},
      {"char", "4", "aGk",
       "error: parameter 1: the value is not a base64 text"},
  };
  ExpectReports(cases,
                [&](const Case& c) { return box(c.type, c.count, c.value); });
}

TEST(ArraysTest, FaultsBeforeTheCall) {
  const std::string fits = Box("int", "2", "[1]") + ", ";
  // Eight texts of a mebibyte: 8 MiB of bytes.
  std::string mebibyte_texts = Box("char", "1048576", "\"\"");
  for (int i = 1; i < 8; ++i) {
    mebibyte_texts += ", " + Box("char", "1048576", "\"\"");
  }
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data_type": "int", "is_pointer": false, "count": 2, "value": [1]})",
       "parameter 1: count is only for pointer parameters"},
      {Box("void", "2", "[]"), "parameter 1: cannot make a value of type void"},
      {Box("int", "-1", "[]"),
       "parameter 1: count must be an integer from 0 to 1048576"},
      {Box("int", "2.0", "[]"),
       "parameter 1: count must be an integer from 0 to 1048576"},
      {Box("int", "\"2\"", "[]"),
       "parameter 1: count must be an integer from 0 to 1048576"},
      {Box("int", "1048577", "[]"),
       "parameter 1: count must be an integer from 0 to 1048576"},
      {Box("int", "100000000000000000000", "[]"),
       "parameter 1: count must be an integer from 0 to 1048576"},
      {Box("int", "2", "5"),
       "parameter 1: an array with a count takes an array value"},
      {Box("char", "2", "[65]"),
       "parameter 1: a char array with a count takes a string value"},
      {Box("int", "2", "[1, 2, 3]"),
       "parameter 1: 3 values do not fit a count of 2"},
      {Box("int", "2", "[1, 2.5]"),
       "parameter 1: cannot convert 2.5 to int: an integer is required"},
      {R"({"data_type": "char", "is_pointer": true, "count": 0, "value": "x"})",
       "parameter 1: the text needs 2 bytes with its NUL, more than the count "
       "of 0"},
      {R"({"data_type": "int", "is_pointer": true, "value": 1, "encoding": "base64"})",
       "parameter 1: base64 is only for a count of char, signed char or "
       "unsigned char"},
      {R"({"data_type": "char", "is_pointer": true, "count": 2, "value": "", "encoding": "hex"})",
       "parameter 1: the only encoding is \"base64\""},
      {Box("char", "3", R"("abc")"),
       "parameter 1: the text needs 4 bytes with its NUL, more than the count "
       "of 3"},
      {Box("char", "3", R"("\u00e9\u00e9")"),
       "parameter 1: the text needs 5 bytes with its NUL, more than the count "
       "of 3"},
      {Box("char", "8", R"("\ud800")"),
       "parameter 1: a char text holds a lone surrogate, which has no UTF-8 "
       "form"},
      {Box("double", "600000", "[]") + ", " + Box("double", "600000", "[]"),
       "parameter 2: the counted boxes of one call hold at most 1048576 "
       "values together"},
      // Texts and base64 are bytes, of which 8 MiB together fit: beside
      // a mebibyte of values too.
      {Box("double", "1048576", "[]") + ", " + mebibyte_texts + ", " +
           Box("char", "1", "\"\""),
       "parameter 10: the counted boxes of one call hold at most 8388608 "
       "bytes of texts and base64 together"},
      // A structure counts each of its values: 128 structures of 65536
      // fields would be 8.4 million values.
      {R"({"data_type": {"struct": [{"name": "a", "data_type": "char", )"
       R"("count": 65536}]}, "is_pointer": true, "count": 17, "value": []})",
       "parameter 1: the counted boxes of one call hold at most 1048576 "
       "values together"},
      // Structures of two values: fewer elements, but more values.
      {R"({"data_type": {"struct": [{"name": "a", "data_type": "double"}, )"
       R"({"name": "b", "data_type": "double"}]}, "is_pointer": true, )"
       R"("count": 600000, "value": []})",
       "parameter 1: the counted boxes of one call hold at most 1048576 "
       "values together"},
      // The first faulty parameter is the one reported.
      {fits + Box("int", "-1", "[]") + ", " + Box("int", "2", "5"),
       "parameter 2: count must be an integer from 0 to 1048576"},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params);
    EXPECT_EQ(Report("[" + params + "]"), "error: " + message);
  }
}

// A box that the function fills to the end has no NUL: all of it is read.
TEST(ArraysTest, TextWithoutNulIsReadWhole) {
  char bytes[] = {'a', '\xff', 'b', '\xc3'};
  EXPECT_EQ(json::ToText(ReadArray(bytes, ScalarShape(CType::kChar),
                                   sizeof bytes, &TestArena())),
            R"("a\udcffb\udcc3")");
  EXPECT_EQ(json::ToText(ReadText("x\xe9y", &TestArena())), R"("x\udce9y")");
  EXPECT_TRUE(ReadText(nullptr, &TestArena()).is_null());
}

}  // namespace
