#include "decimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "test_helpers.h"

namespace {

uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

struct Case {
  std::string text;
  uint64_t bits;  // The expected double, bit for bit.
};

// Each build reads through one of the two paths (from_chars, or strtod_l in
// the "C" locale); both must give these bits.
TEST(DecimalTest, RoundsToNearestEvenAndSaturates) {
  const std::string kLongTie =
      "9007199254740993." + std::string(700, '0') + "1";
  const Case cases[] = {
      {"0.5", 0x3FE0000000000000},
      {"-0.0", 0x8000000000000000},
      {"0.1", 0x3FB999999999999A},
      {"1E2", 0x4059000000000000},
      {"123456789012345678901234567890", 0x45F8EE90FF6C373E},
      // 2^53 + 1 lies halfway: to even, down; anything above it, up.
      {"9007199254740993", 0x4340000000000000},
      {kLongTie, 0x4340000000000001},
      // The largest double, and the text just under and over the halfway
      // point to the next power of two.
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
      {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
      {"1.7976931348623159e308", 0x7FF0000000000000},
      {"1e400", 0x7FF0000000000000},
      {"-1e400", 0xFFF0000000000000},
      {"1e999999999999999999", 0x7FF0000000000000},
      // The smallest subnormal, and half of it (a tie, to even: zero).
      {"4.9406564584124654e-324", 0x0000000000000001},
      {"2.4703282292062327e-324", 0x0000000000000000},
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"1e-400", 0x0000000000000000},
      {"-1e-400", 0x8000000000000000},
      {"-1e-999999999999999999", 0x8000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " (from_chars: " +
                 (decimal::UsesFromChars() ? "yes" : "no") + ")");
    EXPECT_EQ(Bits(decimal::ParseDouble(c.text)), c.bits);
  }
}

// A float is read in one rounding, never through a double: the two differ
// where the double lands on a float's halfway point.
TEST(DecimalTest, FloatsRoundOnce) {
  struct FloatCase {
    std::string text;
    uint32_t bits;
  };
  const FloatCase cases[] = {
      {"0.1", 0x3DCCCCCD},
      {"-0.0", 0x80000000},
      // Just above the halfway point between 1 and the next float, which
      // a double of it would land on.
      {"1.00000005960464477539062500001", 0x3F800001},
      // Just under the halfway point past the largest float, and over it.
      {"3.4028235677973366e38", 0x7F7FFFFF},
      {"3.402823567797337e38", 0x7F800000},
      {"1e400", 0x7F800000},
      {"-1e400", 0xFF800000},
      {"1e-400", 0x00000000},
      {"1.4e-45", 0x00000001},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.text);
    float f = decimal::ParseFloat(c.text);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(DecimalTest, ReadsOnlyTheViewNotWhatFollows) {
  const std::string text = "1.25e1";
  EXPECT_EQ(decimal::ParseDouble(std::string_view(text).substr(0, 4)), 1.25);
  const std::string long_digits = std::string(100, '1') + "9999";
  EXPECT_EQ(decimal::ParseDouble(std::string_view(long_digits).substr(0, 100)),
            decimal::ParseDouble(std::string(100, '1')));
}

// A library's initialisation may switch the process to a locale whose
// decimal point is a comma; the JSON texts are read after that.
TEST(DecimalTest, IgnoresTheProcessLocale) {
  double half, huge;
  const char* found;
  {
    CommaLocale comma;
    found = comma.name();
    if (found == nullptr) {
      GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    half = decimal::ParseDouble("0.5");
    huge = decimal::ParseDouble("1e400");
  }
  EXPECT_EQ(half, 0.5) << "in " << found;
  EXPECT_EQ(Bits(huge), 0x7FF0000000000000u) << "in " << found;
}

}  // namespace

TEST(DecimalTest, NumberTextsAreJsonsNumbers) {
  const struct {
    std::string_view text;
    bool number;
  } cases[] = {
      {"0", true},     {"-1.5", true}, {"2e10", true}, {"1.25E-3", true},
      {"7e+1", true},  {"", false},    {"-", false},   {"1.", false},
      {".5", false},   {"+1", false},  {"1e", false},  {"1e+", false},
      {"0x10", false}, {"1 ", false},  {"inf", false}, {"--1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal::IsNumberText(c.text), c.number) << c.text;
  }
}
