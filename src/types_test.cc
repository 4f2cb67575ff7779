#include "types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "error.h"
#include "json_reader.h"

namespace {

json::Value Parse(const std::string& text) {
  static json::Arena arena;
  return json::Parse(text, "test", &arena);
}

struct Case {
  std::string value;  // JSON text.
  std::string type;
  std::string read_back;  // Written JSON of the converted value, or...
  std::string error;      // ...the failure message.
};

TEST(TypesTest, ConvertInThenReadBack) {
  const std::string kHundredNines(100, '9');
  const Case cases[] = {
      // Integers are reduced modulo 2^width, booleans are 1 and 0.
      {"256", "unsigned char", "0"},
      {"-1", "unsigned char", "255"},
      {"300", "unsigned char", "44"},
      {"true", "unsigned char", "1"},
      {"40000", "short", "-25536"},
      {"-1", "unsigned short", "65535"},
      {"4294967295", "int", "-1"},
      {"-2147483648", "int", "-2147483648"},
      {"-1", "unsigned int", "4294967295"},
      {"false", "long", "0"},
      {"9223372036854775808", "long", "-9223372036854775808"},
      {"-1", "unsigned long", "18446744073709551615"},
      {"18446744073709551623", "long long", "7"},
      {kHundredNines, "long long", "-1"},
      {"-" + kHundredNines, "long long", "1"},
      {"-1", "unsigned long long", "18446744073709551615"},
      {"5.0", "int", "", "cannot convert 5.0 to int: an integer is required"},
      {"1e2", "long", "",
       "cannot convert 100.0 to long: an integer is required"},
      {"\"12\"", "int", "",
       "cannot convert \"12\" to int: an integer is required"},
      {"null", "unsigned int", "",
       "cannot convert null to unsigned int: an integer is required"},
      {"[1]", "short", "",
       "cannot convert [1] to short: an integer is required"},
      {"\"" + std::string(100, 'x') + "\"", "int", "",
       "cannot convert \"" + std::string(56, 'x') +
           "... to int: an integer is required"},
      // Doubles take integers (to nearest), doubles and booleans.
      {"true", "double", "1.0"},
      {"false", "double", "0.0"},
      {"-0.0", "double", "-0.0"},
      {"1e400", "double", "Infinity"},
      {"NaN", "double", "NaN"},
      {"9007199254740993", "double", "9007199254740992.0"},
      {"-12", "double", "-12.0"},
      {"1" + std::string(309, '0'), "double", "",
       "cannot convert 1" + std::string(56, '0') +
           "... to double: the integer is too large for a double"},
      {"\"12\"", "double", "",
       "cannot convert \"12\" to double: a number is required"},
      {"null", "float", "",
       "cannot convert null to float: a number is required"},
      // Floats narrow to nearest-even, overflowing to infinities.
      {"16777217", "float", "16777216.0"},
      {"0.1", "float", "0.10000000149011612"},
      {"3.4028235e38", "float", "3.4028234663852886e+38"},
      {"3.4028235677973362e38", "float", "3.4028234663852886e+38"},
      {"3.4028235677973366e38", "float", "Infinity"},
      {"3.5e38", "float", "Infinity"},
      {"-3.5e38", "float", "-Infinity"},
      {"1e-50", "float", "0.0"},
      {"-1e-50", "float", "-0.0"},
      {"1e-45", "float", "1.401298464324817e-45"},
      {"-Infinity", "float", "-Infinity"},
      {"NaN", "float", "NaN"},
      {"true", "float", "1.0"},
      // bool is the truth value of anything.
      {"0", "bool", "false"},
      {"0.0", "bool", "false"},
      {"\"\"", "bool", "false"},
      {"[]", "bool", "false"},
      {"{}", "bool", "false"},
      {"null", "bool", "false"},
      {"\"false\"", "bool", "true"},
      {"NaN", "bool", "true"},
      {"2", "bool", "true"},
      {"256", "bool", "true"},
      // A char box holds one byte, given as 0..255 or a boolean.
      {"65", "char", "65"},
      {"255", "char", "255"},
      {"0", "char", "0"},
      {"true", "char", "1"},
      {"256", "char", "",
       "cannot convert 256 to char: a byte value from 0 to 255 is required"},
      {"1000", "char", "",
       "cannot convert 1000 to char: a byte value from 0 to 255 is required"},
      {"-1", "char", "",
       "cannot convert -1 to char: a byte value from 0 to 255 is required"},
      {"\"A\"", "char", "",
       "cannot convert \"A\" to char: an integer is required"},
      {"65.0", "char", "",
       "cannot convert 65.0 to char: an integer is required"},
      {"1", "void", "", "cannot make a value of type void"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " as " + c.type);
    const TypeEntry* entry = LookUpType(json::Value::String(c.type));
    ASSERT_NE(entry, nullptr);
    CValue v = {};
    try {
      ConvertIn(Parse(c.value), *entry, &v);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(json::ToText(ReadBack(v.bytes, entry->type)), c.read_back);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(TypesTest, LooksUpExactNamesOnly) {
  for (const char* name :
       {"void", "bool", "char", "unsigned char", "short", "unsigned short",
        "int", "unsigned int", "long", "unsigned long", "long long",
        "unsigned long long", "float", "double"}) {
    const TypeEntry* entry = LookUpType(json::Value::String(name));
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
  }
  for (const char* text :
       {"\"Int\"", "\"unsigned  int\"", "\"uint32_t\"", "\"signed char\"",
        "\"size_t\"", "\" int\"", "5", "null", "true", "[\"int\"]"}) {
    EXPECT_EQ(LookUpType(Parse(text)), nullptr) << text;
  }
}

TEST(TypesTest, ReadBackUsesOnlyTheDeclaredWidth) {
  CValue v;
  std::memset(v.bytes, 0xFF, sizeof v.bytes);
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kUnsignedLongLong)),
            "18446744073709551615");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kInt)), "-1");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kUnsignedShort)), "65535");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kChar)), "255");
  v.bytes[0] = 0;
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kBool)), "false");
  v.bytes[0] = 2;
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kBool)), "true");
}

TEST(TypesTest, TextForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"-0", "0"},
      {"1e2", "100.0"},
      {"2.5", "2.5"},
      {"\"h\xC3\xA9llo\"", "h\xC3\xA9llo"},
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"NaN", "NaN"},
      {"-Infinity", "-Infinity"},
      {"[1,\"x\"]", "[1, \"x\"]"},
      {"{\"a\":{}}", "{\"a\": {}}"},
  };
  for (const auto& [json_text, text] : cases) {
    EXPECT_EQ(TextForm(Parse(json_text)), text) << json_text;
  }
}

}  // namespace
