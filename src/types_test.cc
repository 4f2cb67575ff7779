/*
 * Runs JSON values through the conversions to C values and back, mostly from tables of cases. The
 * main path parses a JSON text, looks up the type's entry by name, converts the value into a
 * CValue, reads the bytes back and compares the written JSON with the expected text. Comparing
 * text rather than numbers lets NaN match itself and keeps -0.0 apart from 0.0. Further tests
 * cover name lookup, widening, read widths and text forms on their own. The tests share nothing
 * but the arena behind the parsing helper, so they can run in any order.
 */
#include "types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "error.h"
#include "json_reader.h"
#include "json_writer.h"
#include "scalars.h"

namespace {

json::Value Parse(const std::string& text) {
  // Static, so that whatever the parser places in the arena outlives the call and the returned
  // value stays usable; it is shared by every call and lasts until the program ends.
  static Arena arena;
  return json::Parse(text, "test", &arena);
}

// One conversion and its expected outcome. A row that should succeed leaves out `error`, which is
// then empty; a row that should fail gives an empty `read_back`, which is not looked at.
struct Case {
  std::string value;  // JSON text.
  std::string type;
  std::string read_back;  // Written JSON of the converted value, or...
  std::string error;      // ...the failure message.
};

TEST(TypesTest, ConvertInThenReadBack) {
  // This is 10^100 - 1. As 2^64 divides 10^100, it reduces to -1 modulo 2^64, and its negative to
  // 1, which checks the reduction of integers too big for 64 bits.
  const std::string kHundredNines(100, '9');
  // Some values sit right at a rounding edge. 1152921573326323713 is 2^60 + 2^36 + 1, just over
  // halfway between two floats, so it rounds up to 2^60 + 2^37; passing through a double would
  // drop the 1 and leave a tie that rounds down to 2^60. The long inputs check the cut in
  // messages: a quote or a 1, then 56 characters and "..." make 60 bytes.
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
       "cannot convert \"12\" to double: the text is no exact double"},
      {"null", "float", "",
       "cannot convert null to float: a number is required"},
      // Floats round to nearest-even once, from the number's own text or
      // as C casts an integer (not through a double), overflowing to
      // infinities.
      {"16777217", "float", "16777216.0"},
      {"1152921573326323713", "float", "1.1529216420458004e+18"},
      {"-1152921573326323713", "float", "-1.1529216420458004e+18"},
      {"0.1", "float", "0.10000000149011612"},
      {"1.00000005960464477539062500001", "float", "1.0000001192092896"},
      {"3.4028235e38", "float", "3.4028234663852886e+38"},
      {"3.4028235677973362e38", "float", "3.4028234663852886e+38"},
      {"3.4028235677973366e38", "float", "3.4028234663852886e+38"},
      {"3.402823567797337e38", "float", "Infinity"},
      {"1" + std::string(39, '0'), "float", "Infinity"},
      {"1" + std::string(309, '0'), "float", "",
       "cannot convert 1" + std::string(56, '0') +
           "... to float: the integer is too large for a double"},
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
      // signed char is an integer like the others; the C header names are
      // their types.
      {"-128", "signed char", "-128"},
      {"200", "signed char", "-56"},
      {"300", "int8_t", "44"},
      {"-1", "uint8_t", "255"},
      {"-1", "size_t", "18446744073709551615"},
      {"4294967295", "int32_t", "-1"},
      {"65535", "int16_t", "-1"},
      {"\"A\"", "signed char", "",
       "cannot convert \"A\" to signed char: an integer is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " as " + c.type);
    const TypeEntry* entry = LookUpType(json::Value::String(c.type));
    // Stops the test on an unknown type name, as the entry is dereferenced below.
    ASSERT_NE(entry, nullptr);
    CValue v = {};
    try {
      ConvertIn(Parse(c.value), *entry, &v);
      // Reached when the conversion did not throw, so a row that expects a message fails here.
      EXPECT_EQ(c.error, "");
      // The void row has thrown by now, which matters because ReadBack must not be given void.
      EXPECT_EQ(json::ToText(ReadBack(v.bytes, entry->type)), c.read_back);
    } catch (const Error& e) {
      // An unexpected error fails here as well: its message is compared with the row's empty one
      // and shows up in the output.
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
    EXPECT_EQ(entry->name(), name);
  }
  // These are JSON texts, not bare names, so that values other than strings can be tried too: a
  // number, null, a boolean and an array must find no entry rather than throw.
  for (const char* text :
       {"\"Int\"", "\"unsigned  int\"", "\"uint32\"", "\"signed  char\"",
        "\"Size_t\"", "\"time_t\"", "\"uint128_t\"", "\" int\"", "5", "null",
        "true", "[\"int\"]"}) {
    EXPECT_EQ(LookUpType(Parse(text)), nullptr) << text;
  }
}

TEST(TypesTest, AliasesNameTheTypesOfTheirWidthAndSign) {
  const std::pair<const char*, const char*> cases[] = {
      {"int8_t", "signed char"},   {"uint8_t", "unsigned char"},
      {"int16_t", "short"},        {"uint16_t", "unsigned short"},
      {"int32_t", "int"},          {"uint32_t", "unsigned int"},
      {"int64_t", "long"},         {"uint64_t", "unsigned long"},
      {"size_t", "unsigned long"}, {"ssize_t", "long"},
      {"intptr_t", "long"},        {"uintptr_t", "unsigned long"},
      {"ptrdiff_t", "long"},       {"signed char", "signed char"},
  };
  for (const auto& [alias, type] : cases) {
    const TypeEntry* entry = LookUpType(json::Value::String(alias));
    ASSERT_NE(entry, nullptr) << alias;
    EXPECT_EQ(entry->name(), type);
    // None is among the contract's fourteen.
    EXPECT_EQ(LookUpType(json::Value::String(alias), TypeNames::kContract),
              nullptr)
        << alias;
  }
  // Compares addresses, not names: a lookup must return the table's own entry, or null under
  // kContract for signed char and the wide types.
  for (const TypeEntry& entry : kTypeMapping) {
    const TypeEntry* contract =
        LookUpType(json::Value::String(entry.name()), TypeNames::kContract);
    bool extension = entry.type == CType::kSignedChar || IsWideType(entry.type);
    EXPECT_EQ(contract, extension ? nullptr : &entry) << entry.name();
  }
}

// Widening as C converts to a wider integer: by the type's own sign.
TEST(TypesTest, WidensByTheTypesSign) {
  // Hides the outer Case within this test. `stored` is the bit pattern put in memory and `widened`
  // the 64 bits expected from it.
  struct Case {
    CType type;
    uint64_t stored;
    uint64_t widened;
  };
  // Whether plain char is signed depends on the platform: the byte 0xC8 is 200 when unsigned and
  // 200 - 256 = -56 when signed.
  const uint64_t char_200 = std::is_signed_v<char> ? uint64_t(-56) : 200;
  const Case cases[] = {
      {CType::kSignedChar, 0xC8, uint64_t(-56)},
      {CType::kUnsignedChar, 0xC8, 0xC8},
      {CType::kChar, 0xC8, char_200},
      {CType::kBool, 0x02, 1},
      {CType::kShort, 0x8001, uint64_t(-32767)},
      {CType::kUnsignedShort, 0x8001, 0x8001},
      {CType::kInt, 0x80000000, uint64_t(-2147483648LL)},
      {CType::kUnsignedInt, 0x80000000, 0x80000000},
      {CType::kLong, 0x8000000000000001, 0x8000000000000001},
  };
  for (const Case& c : cases) {
    CValue v = {};
    // Stores as many low bytes as the type is wide, so 0x8001 as a short fills two bytes, which
    // widen to 32769 - 65536 = -32767.
    NarrowBits(c.stored, TypeEntryOf(c.type).size, &v);
    EXPECT_EQ(WidenBits(v.bytes, c.type), c.widened)
        << TypeEntryOf(c.type).name();
  }
}

TEST(TypesTest, ReadBackUsesOnlyTheDeclaredWidth) {
  CValue v;
  // Sets the bytes past each type's width as well, so that a read that is too wide shows: an
  // unsigned short read as four bytes would give 4294967295, not 65535.
  std::memset(v.bytes, 0xFF, sizeof v.bytes);
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kUnsignedLongLong)),
            "18446744073709551615");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kInt)), "-1");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kUnsignedShort)), "65535");
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kChar)), "255");
  // The bytes after the first are still 0xFF, so a bool read from more than one byte would come
  // out true.
  v.bytes[0] = 0;
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kBool)), "false");
  // A nonzero byte other than 1 must still read as true.
  v.bytes[0] = 2;
  EXPECT_EQ(json::ToText(ReadBack(v.bytes, CType::kBool)), "true");
}

TEST(TypesTest, TextForm) {
  // A string at the top level loses its quotes, while one inside an array keeps them. The explicit
  // length of 3 is needed because a std::string built from the bare literal would end at the NUL.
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
