#include "wide_types.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "arena.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "json_writer.h"
#include "scalars.h"

namespace {

// The text of a long double's bits, which differs with its format.
struct ByFormat {
  const char* x87;        // x86-64's 80-bit extended.
  const char* quad;       // arm64 Linux's binary128.
  const char* as_double;  // Apple arm64's, where it is double.
  std::string Here() const {
    return LDBL_MANT_DIG == 64 ? x87 : LDBL_MANT_DIG == 113 ? quad : as_double;
  }
};

struct Case {
  std::string value;  // JSON text.
  std::string type;
  std::string read_back;   // Empty: refused with `error`.
  std::string exact = "";  // The exact reading, where there is one.
  std::string error = "";
};

std::string Convert(const Case& c, bool exact, std::string* error) {
  Arena arena;
  std::string text = c.value;
  json::Value value = json::Parse(text, "test", &arena);
  const TypeEntry* entry = LookUpType(json::Value::String(c.type));
  EXPECT_NE(entry, nullptr) << c.type;
  CValue v = {};
  try {
    ConvertIn(value, *entry, &v);
  } catch (const Error& e) {
    *error = e.message();
    return "";
  }
  return json::ToText(ReadScalar(v.bytes, entry->type, &arena, exact));
}

TEST(WideTypesTest, ConvertInThenReadBack) {
  const std::string tenth = ByFormat{"\"0x1.999999999999999ap-4\"",
                                     "\"0x1.999999999999999999999999999ap-4\"",
                                     "\"0x1.999999999999ap-4\""}
                                .Here();
  const std::vector<Case> cases = {
      // A number's text is read whole: 0.1 is the long double nearest it,
      // not the double's.
      {"0.1", "long double", "0.1", tenth},
      {"1e5000", "long double", "Infinity", "\"inf\""},
      {"-1e-5000", "long double", "-0.0", "\"-0x0p+0\""},
      {"18446744073709551615", "long double",
       ByFormat{"1.8446744073709551615e+19", "1.8446744073709551615e+19",
                "1.8446744073709552e+19"}
           .Here()},
      {"\"-nan\"", "long double", "NaN", "\"-nan\""},
      {"\"0x1p-16382\"", "long double",
       ByFormat{"3.3621031431120935063e-4932",
                "3.3621031431120935062626778173217526e-4932", ""}
           .Here(),
       "\"0x1p-16382\""},
      {"\"1.5\"", "long double", "", "",
       "cannot convert \"1.5\" to long double: the text is no exact long "
       "double"},
      // The 128-bit integers, exact at both ends; beyond 2^128 refused,
      // within it wrapped as C converts.
      {"-170141183460469231731687303715884105728", "__int128",
       "-170141183460469231731687303715884105728"},
      {"170141183460469231731687303715884105727", "__int128",
       "170141183460469231731687303715884105727"},
      {"-1", "unsigned __int128", "340282366920938463463374607431768211455"},
      {"18446744073709551616", "unsigned __int128", "18446744073709551616"},
      // The largest magnitude, 2^128 - 1, of either sign and in either
      // type; 2^128 refused in both.
      {"340282366920938463463374607431768211455", "unsigned __int128",
       "340282366920938463463374607431768211455"},
      {"-340282366920938463463374607431768211455", "unsigned __int128", "1"},
      {"340282366920938463463374607431768211455", "__int128", "-1"},
      {"-340282366920938463463374607431768211455", "__int128", "1"},
      {"340282366920938463463374607431768211456", "unsigned __int128", "", "",
       "cannot convert 340282366920938463463374607431768211456 to unsigned "
       "__int128: the magnitude must be below 2^128"},
      {"-340282366920938463463374607431768211456", "__int128", "", "",
       "cannot convert -340282366920938463463374607431768211456 to __int128: "
       "the magnitude must be below 2^128"},
      // true and false are 1 and 0, never sign-extended.
      {"true", "__int128", "1"},
      {"false", "__int128", "0"},
      {"true", "unsigned __int128", "1"},
      {"false", "unsigned __int128", "0"},
      {"1.5", "__int128", "", "",
       "cannot convert 1.5 to __int128: an integer is required"},
      // Complex values: [re, im], each part of the part's type.
      {"[1.5, -2]", "double _Complex", "[1.5, -2.0]",
       "[\"0x1.8p+0\", \"-0x1p+1\"]"},
      {"[0.1, \"inf\"]", "float _Complex",
       "[0.10000000149011612, "
       "Infinity]"},
      {"[1, 2, 3]", "double _Complex", "", "",
       "cannot convert [1, 2, 3] to double _Complex: an array [re, im] is "
       "required"},
      {"1.5", "long double _Complex", "", "",
       "cannot convert 1.5 to long double _Complex: an array [re, im] is "
       "required"},
      // Exact texts of float and double: every bit, NaN signs and payloads.
      {"\"-0x1p-1074\"", "double", "-5e-324", "\"-0x1p-1074\""},
      {"\"nan(0x1)\"", "double", "NaN", "\"nan(0x1)\""},
      {"\"-snan(0x3)\"", "float", "NaN", "\"-snan(0x3)\""},
      {"\"0x1.0000001p0\"", "float", "", "",
       "cannot convert \"0x1.0000001p0\" to float: the text is no exact "
       "float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " as " + c.type);
    std::string error;
    std::string read = Convert(c, false, &error);
    EXPECT_EQ(error, c.error);
    if (!c.read_back.empty()) {
      EXPECT_EQ(read, c.read_back);
    }
    if (!c.exact.empty()) {
      EXPECT_EQ(Convert(c, true, &error), c.exact);
    }
  }
}

}  // namespace
