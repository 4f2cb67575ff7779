#include "json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "json_writer.h"

namespace json {
namespace {

// Parses with an arena that lives as long as the test program, so that the
// values stay valid wherever the tests keep them.
Value Parse(std::string_view text, std::string_view source) {
  static Arena* arena = new Arena;
  static std::deque<std::string>* texts = new std::deque<std::string>;
  texts->emplace_back(text);
  return json::Parse(texts->back(), source, arena);
}

struct RoundTripCase {
  std::string input;
  std::string written;
};

TEST(JsonReaderTest, ReadsAndWritesEachKindExactly) {
  const RoundTripCase cases[] = {
      // Integers keep their digits at any size; -0 is the integer 0.
      {"0", "0"},
      {"-0", "0"},
      {"-1", "-1"},
      {"18446744073709551615", "18446744073709551615"},
      {"-123456789012345678901234567890123456789",
       "-123456789012345678901234567890123456789"},
      // A fraction or exponent makes a double (how doubles are written is
      // the writer's table).
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"-0.0", "-0.0"},
      {"-123.456", "-123.456"},
      {"5e-324", "5e-324"},
      // Out of range: an infinity or a zero of the sign.
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1.7976931348623159e308", "Infinity"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.000000000000000000000000000001e-300", "0.0"},
      {"100000000000000000000000000000e300", "Infinity"},
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"-Infinity", "-Infinity"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      // Layout: one line, ", " and ": ", members in document order.
      {" \t\r\n[1,2 ,[ ],{ }]\n", "[1, 2, [], {}]"},
      {"{\"b\":1,\"a\":[true,null]}", "{\"b\": 1, \"a\": [true, null]}"},
      // A repeated key keeps its first position and its last value.
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\": 3, \"b\": 2}"},
      // Strings: pure ASCII out, escapes and UTF-16 units for the rest.
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0000\u001f\u0020\u007e\u007F")", R"("\u0000\u001f ~\u007f")"},
      {"\"caf\xC3\xA9\"", R"("caf\u00e9")"},
      {"\"\xE2\x82\xAC\"", R"("\u20ac")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {R"("\uD83D\uDE00")", R"("\ud83d\ude00")"},
      // Lone surrogates from escapes stay what they are.
      {R"("\ud800")", R"("\ud800")"},
      {R"("\udc00\ud800")", R"("\udc00\ud800")"},
      {R"("\ud800\u0041")", R"("\ud800A")"},
      {R"("\ud800\ud800\udc00")", R"("\ud800\ud800\udc00")"},
      {R"({"\u00e9": "x"})", R"({"\u00e9": "x"})"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.input);
    Value v = Parse(c.input, "params");
    EXPECT_EQ(ToText(v), c.written);
    // What the writer makes reads back to the same value.
    EXPECT_EQ(Parse(ToText(v), "params"), v);
  }
}

// Small objects of plain members are made where they stay; anything else
// hands the rest of the object to the general reading, at any member. Both
// read the same values.
// What is written is pure ASCII: every character from U+007F up, and every
// control, is escaped, wherever it stands in the string: at each position of
// the reader's sixteen-byte scan, and where the writer's buffer ends. Each
// character is read both raw (where JSON lets it stand raw) and escaped,
// the two forms the same text.
TEST(JsonReaderTest, EveryCharacterClassIsWrittenEscapedWhereverItStands) {
  struct CharacterClass {
    std::string raw;      // As UTF-8 in the JSON text; empty: none.
    std::string escaped;  // As a JSON escape, which is also what is written.
  };
  const CharacterClass classes[] = {
      {"", R"(\u0001)"},
      {"", R"(\u001f)"},
      {"", R"(\n)"},
      {"", R"(\")"},
      {"", R"(\\)"},
      {"\x7f", R"(\u007f)"},
      {"\xc2\x80", R"(\u0080)"},
      {"\xdf\xbf", R"(\u07ff)"},
      {"\xe0\xa0\x80", R"(\u0800)"},
      {"\xef\xbf\xbf", R"(\uffff)"},
      {"\xf0\x90\x80\x80", R"(\ud800\udc00)"},
      {"\xf0\x9f\x9f\xbf", R"(\ud83d\udfff)"},  // Low surrogates' last.
      {"\xf4\x8f\xbf\xbf", R"(\udbff\udfff)"},
      {"", R"(\ud800)"},  // Lone surrogates.
      {"", R"(\udfff)"},
  };
  std::vector<size_t> positions;
  for (size_t at = 0; at <= 34; ++at) positions.push_back(at);
  for (size_t at = 238; at <= 262; ++at) positions.push_back(at);
  for (const CharacterClass& c : classes) {
    for (size_t at : positions) {
      const std::string before(at, 'a'), after(20, 'b');
      const std::string written = before + c.escaped + after;
      std::vector<std::string> forms = {written};
      if (!c.raw.empty()) forms.push_back(before + c.raw + after);
      for (const std::string& form : forms) {
        // As a string, and as a key beside a short value.
        Value string = Parse("\"" + form + "\"", "test");
        EXPECT_EQ(ToText(string), "\"" + written + "\"") << at << " " << form;
        Value object = Parse("{\"" + form + "\": \"" + form + "\"}", "test");
        EXPECT_EQ(ToText(object), "{\"" + written + "\": \"" + written + "\"}")
            << at << " " << form;
      }
      // Both forms read as the same text: a surrogate pair's escape is the
      // character itself, not two lone surrogates (written the same).
      if (!c.raw.empty()) {
        EXPECT_EQ(Parse("\"" + written + "\"", "test"),
                  Parse("\"" + before + c.raw + after + "\"", "test"))
            << at << " " << c.escaped;
      }
    }
  }
}

TEST(JsonReaderTest, ObjectsReadAlikeWhereverTheirMembersHandOver) {
  std::vector<RoundTripCase> cases = {
      // Keys with one bit (same length, same first byte), and one repeated.
      {R"({"ab": 1, "ac": 2})", R"({"ab": 1, "ac": 2})"},
      {R"({"a": 1, "a": 2})", R"({"a": 2})"},
      // An escape in a key, or in a value, after plain members.
      {R"({"a": 1, "b\u0041": 2})", R"({"a": 1, "bA": 2})"},
      {R"({"a": "x", "b": "y\n", "c": 3})",
       R"({"a": "x", "b": "y\n", "c": 3})"},
      // Nested values between plain ones.
      {R"({"a": 1, "b": [2], "c": {"d": 4}, "e": 5})",
       R"({"a": 1, "b": [2], "c": {"d": 4}, "e": 5})"},
      // Blanks where writers put none, or more than one.
      {"{\"a\" : 1 , \"b\":2,\n  \"c\": 3}", R"({"a": 1, "b": 2, "c": 3})"},
      // Words and signed numbers.
      {R"({"a": null, "b": -Infinity, "c": NaN, "d": true, "e": -7})",
       R"({"a": null, "b": -Infinity, "c": NaN, "d": true, "e": -7})"},
  };
  // More members than are made in place, the third repeated at the end.
  std::string many = "{", many_written = "{";
  for (int i = 0; i < 20; ++i) {
    std::string member = "\"k" + std::to_string(i) + "\": " + std::to_string(i);
    many += (i ? ", " : "") + member;
    many_written +=
        (i ? ", " : "") + (i == 2 ? std::string("\"k2\": 99") : member);
  }
  cases.push_back({many + ", \"k2\": 99}", many_written + "}"});
  // Enough objects to fill the arena's blocks, so that some find too little
  // room left.
  std::string objects = "[";
  for (int i = 0; i < 500; ++i) {
    objects += (i ? ", " : "") + std::string(R"({"n": )") + std::to_string(i) +
               R"(, "s": "text", "t": true, "f": false, "d": 0.5})";
  }
  cases.push_back({objects + "]", objects + "]"});
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    Value v = Parse(c.input, "params");
    EXPECT_EQ(ToText(v), c.written);
  }
}

TEST(JsonReaderTest, KeepsKindsApart) {
  EXPECT_EQ(Parse("5", "x").kind(), Value::Kind::kInteger);
  EXPECT_EQ(Parse("5.0", "x").kind(), Value::Kind::kDouble);
  EXPECT_EQ(Parse("5e0", "x").kind(), Value::Kind::kDouble);
  EXPECT_TRUE(std::signbit(Parse("-1e-400", "x").double_value()));
  EXPECT_TRUE(std::isnan(Parse("NaN", "x").double_value()));
}

struct ErrorCase {
  std::string input;
  std::string message;
};

TEST(JsonReaderTest, RefusesMalformedTextNamingFaultAndPlace) {
  const ErrorCase cases[] = {
      {"",
       "expected a JSON value, found end of text at line 1, column 1 "
       "(char 0)"},
      {"  \n ",
       "expected a JSON value, found end of text at line 2, column 2 "
       "(char 4)"},
      {"\xEF\xBB\xBF[]",
       "unexpected character U+FEFF at line 1, column 1 "
       "(char 0)"},
      {"\f1", "unexpected character U+000C at line 1, column 1 (char 0)"},
      {"[1] x",
       "unexpected text after the JSON value at line 1, column 5 "
       "(char 4)"},
      {"1 2",
       "unexpected text after the JSON value at line 1, column 3 "
       "(char 2)"},
      {"01", "leading zeros are not allowed at line 1, column 2 (char 1)"},
      {"-01", "leading zeros are not allowed at line 1, column 3 (char 2)"},
      {".5", "unexpected character '.' at line 1, column 1 (char 0)"},
      {"1.",
       "expected a digit after the decimal point at line 1, column 3 "
       "(char 2)"},
      {"1.e5",
       "expected a digit after the decimal point at line 1, "
       "column 3 (char 2)"},
      {"1e", "expected a digit in the exponent at line 1, column 3 (char 2)"},
      {"+1", "unexpected character '+' at line 1, column 1 (char 0)"},
      {"-", "expected a digit at line 1, column 2 (char 1)"},
      {"-NaN", "expected a digit at line 1, column 2 (char 1)"},
      {"nan", "unexpected character 'n' at line 1, column 1 (char 0)"},
      {"infinity", "unexpected character 'i' at line 1, column 1 (char 0)"},
      {"Infinity1",
       "unexpected text after the JSON value at line 1, "
       "column 9 (char 8)"},
      {"tru", "unexpected character 't' at line 1, column 1 (char 0)"},
      {"[1,]", "unexpected character ']' at line 1, column 4 (char 3)"},
      {"[1 2]", "expected ',' or ']' at line 1, column 4 (char 3)"},
      {"{\"a\" 1}", "expected ':' at line 1, column 6 (char 5)"},
      {"{1:2}",
       "expected a string as member name at line 1, column 2 "
       "(char 1)"},
      {"{\"a\":1,}",
       "expected a string as member name at line 1, column 8 "
       "(char 7)"},
      {"{\"a\":1 \"b\":2}",
       "expected ',' or '}' at line 1, column 8 "
       "(char 7)"},
      {"[\n1,\n?]", "unexpected character '?' at line 3, column 1 (char 5)"},
      // Faults after members that were read well.
      {R"({"a": 1, "b": 2 "c": 3})",
       "expected ',' or '}' at line 1, column 17 (char 16)"},
      {R"({"a": 1, "b": 01})",
       "leading zeros are not allowed at line 1, column 16 (char 15)"},
      {R"({"a": 1, "b" 2})", "expected ':' at line 1, column 14 (char 13)"},
      {R"({"a": 1, "b": tru})",
       "unexpected character 't' at line 1, column 15 (char 14)"},
      {R"({"a": -})", "expected a digit at line 1, column 8 (char 7)"},
      {"\"abc", "unterminated string at line 1, column 5 (char 4)"},
      {"\"a\x01\"",
       "raw control character U+0001 in string at line 1, "
       "column 3 (char 2)"},
      {"\"a\nb\"",
       "raw control character U+000A in string at line 1, "
       "column 3 (char 2)"},
      {R"("\x")", "invalid escape '\\x' at line 1, column 3 (char 2)"},
      {R"("\u12")",
       "expected a hexadecimal digit in \\u escape at line 1, "
       "column 6 (char 5)"},
      {R"("\u12)", "truncated \\u escape at line 1, column 6 (char 5)"},
      // Invalid UTF-8 names the sequence's place and the offending byte;
      // columns count characters, not bytes.
      {"\"\xFF\"", "invalid UTF-8 byte 0xff at line 1, column 2 (char 1)"},
      {"\"\xC3\xA9\xC0\x80\"",
       "invalid UTF-8 byte 0xc0 at line 1, column 3 "
       "(char 2)"},
      {"\"\xE0\x80\x80\"",
       "invalid UTF-8 byte 0x80 at line 1, column 2 "
       "(char 1)"},
      {"\"\xED\xA0\x80\"",
       "invalid UTF-8 byte 0xa0 at line 1, column 2 "
       "(char 1)"},
      {"\"\xF4\x90\x80\x80\"",
       "invalid UTF-8 byte 0x90 at line 1, column 2 "
       "(char 1)"},
      {"\"\xE2\x82", "truncated UTF-8 sequence at line 1, column 2 (char 1)"},
      {"\xC3\xA9",
       "unexpected character U+00E9 at line 1, column 1 "
       "(char 0)"},
      {"\xFF", "invalid UTF-8 byte 0xff at line 1, column 1 (char 0)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      Parse(c.input, "params");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "params: invalid JSON: " + c.message);
    }
  }
}

TEST(JsonReaderTest, LimitsNestingWithoutCrashing) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_EQ(Parse(nested(kMaxDepth, '[', ']'), "x").kind(),
            Value::Kind::kArray);
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_EQ(Parse(objects, "x").kind(), Value::Kind::kObject);

  for (int depth : {kMaxDepth + 1, 100000}) {
    try {
      Parse(nested(depth, '[', ']'), "x");
      ADD_FAILURE() << "accepted depth " << depth;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "x: invalid JSON: arrays and objects nested deeper than 1000 "
                "at line 1, column 1001 (char 1000)");
    }
  }
}

TEST(JsonReaderTest, LargeObjectsKeepFirstPositionOfRepeatedKeys) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"again\",\"k39\":null}";
  Value v = Parse(text, "x");
  ASSERT_EQ(v.object().size(), 40u);
  EXPECT_EQ(v.object()[3].key, "k3");
  EXPECT_EQ(v.object()[3].value, Value::String("again"));
  EXPECT_TRUE(v.object()[39].value.is_null());
  EXPECT_EQ(*v.Find("k20"), Value::Integer(20));
}

TEST(JsonReaderTest, TruthValue) {
  for (const char* text : {"false", "null", "0", "-0", "0.0", "-0.0", "\"\"",
                           "[]", "{}", "1e-400"}) {
    EXPECT_FALSE(Parse(text, "x").Truth()) << text;
  }
  for (const char* text :
       {"true", "1", "-1", "0.5", "NaN", "-Infinity", "\"false\"", "\"0\"",
        "[0]", "{\"a\":0}", "100000000000000000000000"}) {
    EXPECT_TRUE(Parse(text, "x").Truth()) << text;
  }
}

// The public conformance suite: every y_ file reads, every n_ file is
// refused (but for the words this dialect adds), no i_ file crashes.
TEST(JsonReaderTest, ConformanceSuite) {
  std::filesystem::path dir =
      std::filesystem::path(JSON_TEST_SUITE_DIR) / "test_parsing";
  if (!std::filesystem::exists(dir)) {
    GTEST_SKIP() << "skipped: the JSON conformance suite is not at " << dir;
  }
  const std::set<std::string> dialect = {"n_number_NaN.json",
                                         "n_number_infinity.json",
                                         "n_number_minus_infinity.json"};
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    bool accepted = true;
    try {
      Value v = Parse(buffer.str(), "x");
      EXPECT_EQ(Parse(ToText(v), "x"), v) << name;
    } catch (const Error&) {
      accepted = false;
    }
    ++files;
    if (name[0] == 'y') {
      EXPECT_TRUE(accepted) << name;
    }
    if (name[0] == 'n') {
      EXPECT_EQ(accepted, dialect.count(name) == 1) << name;
    }
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace json
