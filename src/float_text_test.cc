/*
 * Holds the float_text functions to fixed tables, to random bit patterns and to each other. Values
 * are made from raw bits by FloatOf, DoubleOf and LongDoubleOf and mostly compared by SameBits,
 * because == takes -0.0 for 0.0 and finds no NaN equal to itself. The exact hexadecimal form is
 * tested first, and the decimal tests then lean on it: ParseExact checks their expected texts and
 * ExactText shows values in messages. Expected long doubles depend on LDBL_MANT_DIG (64, 113 or
 * that of double), so a run checks just the format of its own build. The shortest decimals are
 * tested both as ShortestDecimal writes them and as the search finds them, and the two must agree.
 */
#include "float_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "json.h"
#include "json_writer.h"
#include "test_helpers.h"

namespace {

// The bytes that carry a value: x87's long double has six of padding.
template <typename T>
constexpr size_t kValueBytes = sizeof(T);
// 64 bits of significand and 16 of sign and exponent make the 10 bytes. Counting padding in as
// well would let equal values differ by whatever the memory held before.
template <>
constexpr size_t kValueBytes<long double> = LDBL_MANT_DIG == 64
                                                ? 10
                                                : sizeof(long double);

// Stricter than ==: it tells -0.0 from 0.0 and one NaN payload from another, and a NaN equals its
// own copy. It compares the first kValueBytes bytes, so it needs the value to come before the
// padding in memory.
template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, kValueBytes<T>) == 0;
}

// The value's bytes in hex, the last (on these machines the most
// significant) first, for messages.
template <typename T>
std::string BitsText(const T& value) {
  // Room for the whole object, padding included, since memcpy copies sizeof value bytes; the loop
  // then starts at kValueBytes and so leaves the padding out. For 1.0f the text is "3f800000".
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof value);
  std::string text;
  for (size_t i = kValueBytes<T>; i > 0; --i) {
    // Two hex digits and the terminating null.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i - 1]);
    text += hex;
  }
  return text;
}

// Takes the bits as a pattern, not as a number: 0x3f800000 becomes 1.0f, where a conversion would
// give 1065353216.0f.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// As FloatOf, for 64 bits: 0x4059000000000000 has the exponent 0x405 - 0x3ff = 6 and the fraction
// .5625, which is 1.5625 * 64 = 100.0.
double DoubleOf(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A long double from two halves of its bits: for x87's format the sign
// and exponent (16 bits) and the significand; for binary128 the upper and
// the lower 64 bits; where long double is double, `low` alone.
long double LongDoubleOf(uint64_t high, uint64_t low) {
  long double value;
  // Zeroed first, so that x87's padding has a known content and no byte is read uninitialised when
  // the array is copied into the value.
  unsigned char bytes[sizeof value] = {};
  std::memcpy(bytes, &low, sizeof low);
  if constexpr (LDBL_MANT_DIG == 64) {
    // Just the low 16 bits of `high` count here. 0x3fff with the significand 0x8000000000000000 is
    // 1.0: the exponent bias is 0x3fff, and x87 stores the leading one bit explicitly as the top
    // bit of the significand.
    auto sign_exponent = static_cast<uint16_t>(high);
    std::memcpy(bytes + 8, &sign_exponent, sizeof sign_exponent);
  } else if constexpr (LDBL_MANT_DIG == 113) {
    std::memcpy(bytes + 8, &high, sizeof high);
  }
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A value, given by its bits in the tables, and the one text ExactText must write for it. The text
// also serves as input, so each case is checked in both directions.
template <typename T>
struct ExactCase {
  T value;
  std::string text;
};

// Each value is written as its text, and the text read back bit for bit.
template <typename T>
void ExpectExactTexts(const std::vector<ExactCase<T>>& cases) {
  for (const ExactCase<T>& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text::ExactText(c.value), c.text) << BitsText(c.value);
    T read;
    // A pattern no case expects, so that a ParseExact that returned true but left some of the
    // value's bytes unwritten would fail the comparison below.
    std::memset(&read, 0x5a, sizeof read);
    // Asserted, not just expected: after a failed read there is nothing to compare. The assertion
    // leaves this helper at once, so the cases after it are not run.
    ASSERT_TRUE(float_text::ParseExact(c.text, &read));
    EXPECT_TRUE(SameBits(read, c.value))
        << BitsText(read) << " for " << BitsText(c.value);
  }
}

TEST(FloatTextTest, FloatExactTexts) {
  // Subnormals are written with a leading 1 like other numbers: 0x007fffff is 23 one bits times
  // 2^-149, so 22 of them follow the point, and six hex digits hold these as fffffc. A payload is
  // the fraction without its top bit, the quiet bit: 0x7fc00001 gives nan(0x1). A quiet NaN with
  // payload 0 is plain "nan", while "snan" has to name a payload, since a zero fraction with the
  // quiet bit clear is infinity.
  ExpectExactTexts<float>({
      {FloatOf(0x00000001), "0x1p-149"},
      {FloatOf(0x007fffff), "0x1.fffffcp-127"},
      {FloatOf(0x00800000), "0x1p-126"},
      {FloatOf(0x7f7fffff), "0x1.fffffep+127"},
      {FloatOf(0x80000001), "-0x1p-149"},
      {FloatOf(0x3f800000), "0x1p+0"},
      {FloatOf(0x3fc00000), "0x1.8p+0"},
      {FloatOf(0x3dcccccd), "0x1.99999ap-4"},
      {FloatOf(0x00000000), "0x0p+0"},
      {FloatOf(0x80000000), "-0x0p+0"},
      {FloatOf(0x7f800000), "inf"},
      {FloatOf(0xff800000), "-inf"},
      {FloatOf(0x7fc00000), "nan"},
      {FloatOf(0xffc00000), "-nan"},
      {FloatOf(0x7fc00001), "nan(0x1)"},
      {FloatOf(0x7fffffff), "nan(0x3fffff)"},
      {FloatOf(0x7f800001), "snan(0x1)"},
      {FloatOf(0xffbfffff), "-snan(0x3fffff)"},
  });
}

TEST(FloatTextTest, DoubleExactTexts) {
  // The quiet bit is bit 51 here. 0x7ffc000000000000 has bits 51 and 50 set, and what is left
  // without the quiet bit is the payload 0x4000000000000. 0x8008000000000000 is a subnormal with
  // bit 51 alone, -2^51 * 2^-1074 = -2^-1023.
  ExpectExactTexts<double>({
      {DoubleOf(0x0000000000000001), "0x1p-1074"},
      {DoubleOf(0x000fffffffffffff), "0x1.ffffffffffffep-1023"},
      {DoubleOf(0x0010000000000000), "0x1p-1022"},
      {DoubleOf(0x7fefffffffffffff), "0x1.fffffffffffffp+1023"},
      {DoubleOf(0x8008000000000000), "-0x1p-1023"},
      {DoubleOf(0x3fb999999999999a), "0x1.999999999999ap-4"},
      {DoubleOf(0x4059000000000000), "0x1.9p+6"},
      {DoubleOf(0x0000000000000000), "0x0p+0"},
      {DoubleOf(0x8000000000000000), "-0x0p+0"},
      {DoubleOf(0x7ff0000000000000), "inf"},
      {DoubleOf(0xfff0000000000000), "-inf"},
      {DoubleOf(0x7ff8000000000000), "nan"},
      {DoubleOf(0xfff8000000000000), "-nan"},
      {DoubleOf(0x7ffc000000000000), "nan(0x4000000000000)"},
      {DoubleOf(0x7ff8000000000abc), "nan(0xabc)"},
      {DoubleOf(0x7ff0000000000001), "snan(0x1)"},
      {DoubleOf(0xfff7ffffffffffff), "-snan(0x7ffffffffffff)"},
  });
}

TEST(FloatTextTest, LongDoubleExactTexts) {
#if LDBL_MANT_DIG == 64
  // The explicit leading bit, bit 63, is part of neither the payload nor the quiet bit, which is
  // bit 62. So 0xa000000000000000 under the exponent 0x7fff is a signalling NaN with the payload
  // 0x2000000000000000, and 0x8000000000000000 alone is infinity.
  ExpectExactTexts<long double>({
      {LongDoubleOf(0x0000, 0x0000000000000001), "0x1p-16445"},
      {LongDoubleOf(0x0000, 0x7fffffffffffffff), "0x1.fffffffffffffffcp-16383"},
      {LongDoubleOf(0x0001, 0x8000000000000000), "0x1p-16382"},
      {LongDoubleOf(0x7ffe, 0xffffffffffffffff), "0x1.fffffffffffffffep+16383"},
      {LongDoubleOf(0x8000, 0x4000000000000000), "-0x1p-16383"},
      {LongDoubleOf(0x3ffb, 0xcccccccccccccccd), "0x1.999999999999999ap-4"},
      {LongDoubleOf(0x3fff, 0x8000000000000000), "0x1p+0"},
      {LongDoubleOf(0x0000, 0x0000000000000000), "0x0p+0"},
      {LongDoubleOf(0x8000, 0x0000000000000000), "-0x0p+0"},
      {LongDoubleOf(0x7fff, 0x8000000000000000), "inf"},
      {LongDoubleOf(0xffff, 0x8000000000000000), "-inf"},
      {LongDoubleOf(0x7fff, 0xc000000000000000), "nan"},
      {LongDoubleOf(0xffff, 0xc000000000000000), "-nan"},
      {LongDoubleOf(0x7fff, 0xffffffffffffffff), "nan(0x3fffffffffffffff)"},
      {LongDoubleOf(0x7fff, 0x8000000000000001), "snan(0x1)"},
      {LongDoubleOf(0xffff, 0xa000000000000000), "-snan(0x2000000000000000)"},
  });
#elif LDBL_MANT_DIG == 113
  // The fraction's 112 bits run across both arguments: 48 in the upper half and 64 in the lower.
  // The last case has its one payload bit at the bottom of the upper half, bit 64, which must come
  // out as a 1 followed by sixteen zeros; a mistake in joining the halves would show there.
  ExpectExactTexts<long double>({
      {LongDoubleOf(0x0000000000000000, 0x0000000000000001), "0x1p-16494"},
      {LongDoubleOf(0x0000ffffffffffff, 0xffffffffffffffff),
       "0x1.fffffffffffffffffffffffffffep-16383"},
      {LongDoubleOf(0x0001000000000000, 0x0000000000000000), "0x1p-16382"},
      {LongDoubleOf(0x7ffeffffffffffff, 0xffffffffffffffff),
       "0x1.ffffffffffffffffffffffffffffp+16383"},
      {LongDoubleOf(0x8000800000000000, 0x0000000000000000), "-0x1p-16383"},
      {LongDoubleOf(0x3ffb999999999999, 0x999999999999999a),
       "0x1.999999999999999999999999999ap-4"},
      {LongDoubleOf(0x3fff000000000000, 0x0000000000000000), "0x1p+0"},
      {LongDoubleOf(0x0000000000000000, 0x0000000000000000), "0x0p+0"},
      {LongDoubleOf(0x8000000000000000, 0x0000000000000000), "-0x0p+0"},
      {LongDoubleOf(0x7fff000000000000, 0x0000000000000000), "inf"},
      {LongDoubleOf(0xffff000000000000, 0x0000000000000000), "-inf"},
      {LongDoubleOf(0x7fff800000000000, 0x0000000000000000), "nan"},
      {LongDoubleOf(0xffff800000000000, 0x0000000000000000), "-nan"},
      {LongDoubleOf(0x7fffffffffffffff, 0xffffffffffffffff),
       "nan(0x7fffffffffffffffffffffffffff)"},
      {LongDoubleOf(0x7fff000000000000, 0x0000000000000001), "snan(0x1)"},
      {LongDoubleOf(0xffff000000000001, 0x0000000000000000),
       "-snan(0x10000000000000000)"},
  });
#else
  // LongDoubleOf ignores its first argument in this format, hence the plain 0.
  ExpectExactTexts<long double>({
      {LongDoubleOf(0, 0x0000000000000001), "0x1p-1074"},
      {LongDoubleOf(0, 0x000fffffffffffff), "0x1.ffffffffffffep-1023"},
      {LongDoubleOf(0, 0x0010000000000000), "0x1p-1022"},
      {LongDoubleOf(0, 0x7fefffffffffffff), "0x1.fffffffffffffp+1023"},
      {LongDoubleOf(0, 0x8000000000000000), "-0x0p+0"},
      {LongDoubleOf(0, 0xfff0000000000000), "-inf"},
      {LongDoubleOf(0, 0x7ff8000000000000), "nan"},
      {LongDoubleOf(0, 0xfff0000000000001), "-snan(0x1)"},
  });
#endif
}

// Patterns x87 arithmetic never makes: written as the FPU takes them, and
// read back as that canonical pattern.
TEST(FloatTextTest, OddX87PatternsAreWrittenAsTheFpuTakesThem) {
  // Tested at run time, so the table below is still compiled for every format, where LongDoubleOf
  // takes from its arguments what that format can use.
  if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not x87's format";
  struct Case {
    uint64_t high, low;  // The odd pattern.
    std::string text;
    uint64_t canonical_high, canonical_low;
    std::string decimal;  // ShortestDecimal's text.
  };
  // With the exponent field 0 a set leading bit counts as much as with the field 1, so the first
  // pattern equals the normal one with 0x0001. In the later ones the leading bit is missing: bit
  // 62 decides between quiet and signalling, and the canonical pattern sets the leading bit, as
  // when {0x3fff, 5} becomes {0x7fff, 0x8000000000000005}. Where bit 62 and the payload are both
  // zero, as in {0xbfff, 0}, the result is the quiet NaN, since no signalling NaN has an empty
  // payload.
  const Case cases[] = {
      // Pseudo-denormals: the value of the normal with their significand.
      {0x0000, 0x8000000000000001, "0x1.0000000000000002p-16382", 0x0001,
       0x8000000000000001, "3.3621031431120935066e-4932"},
      {0x8000, 0x8000000000000000, "-0x1p-16382", 0x8001, 0x8000000000000000,
       "-3.3621031431120935063e-4932"},
      // Unnormals, pseudo-infinities and pseudo-NaNs: NaNs of their sign,
      // quiet bit and payload.
      {0x3fff, 0x4000000000000000, "nan", 0x7fff, 0xc000000000000000, "NaN"},
      {0x3fff, 0x0000000000000005, "snan(0x5)", 0x7fff, 0x8000000000000005,
       "NaN"},
      {0xbfff, 0x0000000000000000, "-nan", 0xffff, 0xc000000000000000, "NaN"},
      {0x7fff, 0x0000000000000000, "nan", 0x7fff, 0xc000000000000000, "NaN"},
      {0x7fff, 0x4000000000000001, "nan(0x1)", 0x7fff, 0xc000000000000001,
       "NaN"},
      {0xffff, 0x0000000000000003, "-snan(0x3)", 0xffff, 0x8000000000000003,
       "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long double odd = LongDoubleOf(c.high, c.low);
    long double canonical = LongDoubleOf(c.canonical_high, c.canonical_low);
    EXPECT_EQ(float_text::ExactText(odd), c.text);
    long double read;
    ASSERT_TRUE(float_text::ParseExact(c.text, &read));
    // Compared with the canonical pattern and not with `odd`, whose bits the text does not
    // preserve.
    EXPECT_TRUE(SameBits(read, canonical)) << BitsText(read);
    // Both decimal functions go through Shortest, which replaces such a pattern by its canonical
    // value before it asks whether the value is a NaN, is infinite or is zero.
    EXPECT_EQ(float_text::ShortestDecimal(odd), c.decimal);
    EXPECT_EQ(float_text::ShortestDecimalBySearch(odd), c.decimal);
  }
}

// Every padding byte of a long double read is zero, whatever was there.
TEST(FloatTextTest, LongDoublePaddingIsWrittenAsZeros) {
  for (const char* text : {"0x1.8p+0", "-inf", "snan(0x1)", "0x1p-16382"}) {
    SCOPED_TRACE(text);
    long double read;
    // All ones beforehand, so that any padding byte ParseExact does not write is seen as nonzero.
    std::memset(&read, 0xff, sizeof read);
    // 0x1p-16382 lies far below the range of a double, so where long double is one the text is
    // refused and there is nothing to look at. In formats without padding the loop over the bytes
    // runs zero times and just the text is compared.
    if (!float_text::ParseExact(text, &read)) continue;  // Not in a double.
    unsigned char bytes[sizeof read];
    std::memcpy(bytes, &read, sizeof read);
    for (size_t i = kValueBytes<long double>; i < sizeof read; ++i) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(float_text::ExactText(read), text);
  }
}

// What lies in x87's padding does not change the text written.
TEST(FloatTextTest, LongDoublePaddingIsLeftAside) {
  if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double has no padding";
  unsigned char bytes[sizeof(long double)];
  // Fills the padding with a nonzero pattern; the two copies below overwrite the ten bytes of the
  // value and leave the rest at 0xa5.
  std::memset(bytes, 0xa5, sizeof bytes);
  // The significand is 1.5 and the exponent 0x4000 - 0x3fff = 1, so the value is 3, written
  // 0x1.8p+1.
  const uint64_t significand = 0xc000000000000000;
  const uint16_t sign_exponent = 0x4000;
  std::memcpy(bytes, &significand, sizeof significand);
  std::memcpy(bytes + 8, &sign_exponent, sizeof sign_exponent);
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  EXPECT_EQ(float_text::ExactText(value), "0x1.8p+1");
}

// Separates the input from the expected output, because many spellings share one canonical text:
// "0x10p-4" and "0x.8p1" are both "0x1p+0".
struct SpellingCase {
  std::string text;
  std::string canonical;  // ExactText of what it reads as.
};

// Texts that read as values, each given in the form ExactText writes.
template <typename T>
void ExpectSpellings(const std::vector<SpellingCase>& cases) {
  for (const SpellingCase& c : cases) {
    // Cut to 60 characters, as some texts carry ten thousand zeros or more and would drown the
    // message.
    SCOPED_TRACE(c.text.substr(0, 60));
    T read;
    ASSERT_TRUE(float_text::ParseExact(c.text, &read));
    EXPECT_EQ(float_text::ExactText(read), c.canonical);
  }
}

TEST(FloatTextTest, ReadsEverySpellingOfTheHexadecimalForm) {
  // Ten thousand hex zeros move a digit by 40000 bits, far beyond the exponent range of every
  // type, while the written exponent moves it back: "0x1", the zeros and "p-40000" make 16^10000 *
  // 2^-40000 = 1. Such a text reads correctly only if digits and exponent are combined before the
  // range is judged. With the digits all zero the exponent does not matter, however large it is.
  const std::string many_zeros(10000, '0');
  const std::vector<SpellingCase> everywhere = {
      {"0xa.bp3", "0x1.56p+6"},
      {"0X1P0", "0x1p+0"},
      {"0x1.p0", "0x1p+0"},
      {"0x.8p1", "0x1p+0"},
      {"0x0.0001p+16", "0x1p+0"},
      {"0x10p-4", "0x1p+0"},
      {"0xFfp0", "0x1.fep+7"},
      {"0x1.8p+1", "0x1.8p+1"},
      {"0x1P-0", "0x1p+0"},
      {"0x1p+0000000000000000000000000000001", "0x1p+1"},
      {"-0x0p0", "-0x0p+0"},
      {"0x0000.0000p-5", "0x0p+0"},
      {"0x0p+99999999999999999999999999", "0x0p+0"},
      {"-0x0.0p-99999999999999999999999999", "-0x0p+0"},
      {"0x" + many_zeros + "1p0", "0x1p+0"},
      {"0x1." + many_zeros + "p0", "0x1p+0"},
      {"0x1" + many_zeros + "p-40000", "0x1p+0"},
      {"0x0." + many_zeros + "1p+40004", "0x1p+0"},
      {"0x0.0" + many_zeros + "3" + many_zeros + "p+40008", "0x1.8p+1"},
      {"0x1.fffffep+127", "0x1.fffffep+127"},
      {"0x0.000002p-126", "0x1p-149"},
      {"nan(0x0)", "nan"},
      {"nan(0x000000000000000000000000000000000000000001)", "nan(0x1)"},
      {"nan(0XABc)", "nan(0xabc)"},
      {"-snan(0x01)", "-snan(0x1)"},
  };
  // The same list serves all three types, so each value in it must fit a float exactly;
  // 0x0.000002p-126 is 2^-23 * 2^-126, the smallest float subnormal. Cases that need more
  // precision or range go in the lists for a single type below.
  ExpectSpellings<float>(everywhere);
  ExpectSpellings<double>(everywhere);
  ExpectSpellings<long double>(everywhere);
  // These need a double's 53 bits or its subnormals: 0x20000000000000 is 2^53, and 2^53 * 2^-1127
  // = 2^-1074 is the smallest double. The last has 53 one bits, the most a double holds.
  ExpectSpellings<double>({
      {"0x1.0000000000001p0", "0x1.0000000000001p+0"},
      {"0x0.0000000000001p-1022", "0x1p-1074"},
      {"0x20000000000000.0p-1127", "0x1p-1074"},
      {"0x1fffffffffffff" + many_zeros + "p-40000", "0x1.fffffffffffffp+52"},
  });
  // The cases need 61 to 64 bits of significand or exponents near 16383, both of which x87's
  // format and binary128 have and double lacks.
  if (LDBL_MANT_DIG > 53) {
    ExpectSpellings<long double>({
        {"0x1.000000000000001p0", "0x1.000000000000001p+0"},
        {"0xffffffffffffffffp-64", "0x1.fffffffffffffffep-1"},
        {"0x1p-16382", "0x1p-16382"},
        {"-0x1.8p+16383", "-0x1.8p+16383"},
    });
  }
}

// Each text is refused, and the value read into stays as it was.
template <typename T>
void ExpectRefused(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    // An ordinary number that each type holds exactly. A parser that cleared or partly filled its
    // output before refusing would change it.
    T read = 42;
    EXPECT_FALSE(float_text::ParseExact(text, &read));
    T unchanged = 42;
    EXPECT_TRUE(SameBits(read, unchanged));
  }
}

TEST(FloatTextTest, RefusesMalformedTexts) {
  // The form has no optional parts beyond the point, the sign and a NaN's payload: the exponent is
  // required, at least one digit must precede it, the words are in lower case only, and nothing
  // may stand before or after. "snan" without a payload or with payload 0 is refused because no
  // such NaN exists. The last text is built with its length, 6, so that the null character after
  // "0x1p0" is part of it; otherwise the string would end before it and be valid.
  const std::vector<std::string> malformed = {
      "",          "-",           "0x",
      "0x1",       "0x1p",        "0x1p+",
      "0x1p-",     "0xp0",        "0x.p0",
      "0x1.8",     "1.5",         "1",
      "1p0",       "x1p0",        "0x1e5",
      "+0x1p0",    "--0x1p0",     "- 0x1p0",
      " 0x1p0",    "0x1p0 ",      "0x1p0x",
      "0x1p1.5",   "0x1p++1",     "0x1.2.3p0",
      "0xgp0",     "0x1q0",       "0x 1p0",
      "0x1p 1",    "00x1p0",      "inf ",
      " nan",      "nan ",        "NaN",
      "Inf",       "INF",         "infinity",
      "+inf",      "- inf",       "-nan ",
      "snan",      "-snan",       "nan()",
      "nan(0x)",   "nan(1)",      "nan(0x1",
      "nan(0x1))", "nan(0x1)x",   "nan(x1)",
      "nan(0xg)",  "nan(-0x1)",   "nan (0x1)",
      "snan(0x0)", "snan(0x000)", "-snan(0x0)",
      "qnan(0x1)", "nan(0x1.0)",  std::string("0x1p0\0", 6)};
  ExpectRefused<float>(malformed);
  ExpectRefused<double>(malformed);
  ExpectRefused<long double>(malformed);
}

// Values that would round, overflow or underflow, and payloads that do not
// fit, for each type's own limits.
TEST(FloatTextTest, RefusesWhatTheTypeCannotHoldExactly) {
  const std::string many_zeros(10000, '0');
  // No type may take these, so each lies outside binary128, the widest. 0x1p-16495 is half of its
  // smallest subnormal, and "0x1", the zeros and "p0" is 2^40000. The digit behind ten thousand
  // zeros must not be dropped either: the text would then read as an exact value it does not stand
  // for.
  const std::vector<std::string> beyond_all = {
      "0x1p+99999999999",
      "0x1p-99999999999",
      "-0x1p+999999999999999999999999999999",
      "0x1p-999999999999999999999999999999",
      "0x1" + many_zeros + "1p0",
      "0x1." + many_zeros + "1p0",
      "0x0." + many_zeros + "1p0",
      "0x1" + many_zeros + "p0",
      "0x1.000000000000000000000000000001p0",
      "0x1.000000000000000000000000000000000000000008p0",
      "0x1p16384",
      "0x1p-16495",
      "0x1.00000000000000000000000000008p-16382",
      "nan(0x10000000000000000000000000000000000)",
  };
  ExpectRefused<float>(beyond_all);
  ExpectRefused<double>(beyond_all);
  ExpectRefused<long double>(beyond_all);
  // Just past what a float holds. 0x1.000001p0 is 1 + 2^-24, halfway between 1 and the next float,
  // and 0x3p-150 is one and a half times the smallest subnormal; neither may be rounded. The
  // largest payload is 0x3fffff, so 0x400000 would fall on the quiet bit and is refused, not cut
  // down.
  ExpectRefused<float>({
      "0x1.0000001p0",
      "0x1.000001p0",
      "0x1.fffffe8p+127",
      "0x1p128",
      "0x2p127",
      "-0x1p128",
      "0x1p-150",
      "0x1.8p-149",
      "0x1.000001p-126",
      "0x3p-150",
      "nan(0x400000)",
      "snan(0x400000)",
      "-nan(0xffffffff)",
  });
  // The same limits for 53 bits: 0x1.00000000000008p0 is 1 + 2^-53, halfway to the next double,
  // and the payload 0x8000000000000 is bit 51, the quiet bit.
  ExpectRefused<double>({
      "0x1.00000000000008p0",
      "0x1.00000000000001p0",
      "0x1p1024",
      "0x1.fffffffffffff8p1023",
      "0x1p-1075",
      "0x1.8p-1074",
      "0x1.00000000000008p-1022",
      "nan(0x8000000000000)",
      "snan(0xfffffffffffff)",
  });
#if LDBL_MANT_DIG == 64
  // The last fraction bit of x87's format is worth 2^-63, so 1 + 2^-64 in the first text is a
  // halfway case. Payloads end below bit 62, which makes 0x4000000000000000 the first that does
  // not fit.
  ExpectRefused<long double>({
      "0x1.0000000000000001p0",
      "0x1.fffffffffffffffe8p+16383",
      "0x1p+16384",
      "0x1p-16446",
      "0x1.8p-16445",
      "nan(0x4000000000000000)",
      "snan(0x7fffffffffffffff)",
  });
#elif LDBL_MANT_DIG == 113
  ExpectRefused<long double>({
      "0x1.00000000000000000000000000008p0",
      "0x1.ffffffffffffffffffffffffffff8p+16383",
      "0x1p+16384",
      "0x1p-16495",
      "0x1.8p-16494",
      "nan(0x8000000000000000000000000000)",
      "snan(0xffffffffffffffffffffffffffff)",
  });
#else
  ExpectRefused<long double>({"0x1.00000000000008p0", "0x1p1024", "0x1p-1075",
                              "nan(0x8000000000000)"});
#endif
}

// Random patterns of every kind (subnormals, NaNs and infinities among
// them) come back bit for bit.
template <typename T, typename Make>
void ExpectRandomPatternsRoundTrip(Make make) {
  // A fixed seed, and an engine whose sequence the C++ standard fixes, so a failing pattern turns
  // up again on the next run.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    T value = make(random);
    std::string text = float_text::ExactText(value);
    T read;
    // Asserted, so that a general failure stops at the first pattern and does not report twenty
    // thousand.
    ASSERT_TRUE(float_text::ParseExact(text, &read)) << text;
    ASSERT_TRUE(SameBits(read, value))
        << text << ": " << BitsText(read) << " for " << BitsText(value);
  }
}

// A random exponent field of `bits` bits, often one of its extremes.
uint64_t RandomExponent(std::mt19937_64& random, int bits) {
  // The largest field, all ones: 255 for 8 bits. It marks infinities and NaNs, as 0 marks zeros
  // and subnormals. Each of the two is chosen about one time in four; drawn evenly from 15 bits,
  // either would come up once in 32768 draws, less than once in a whole test.
  uint64_t most = (uint64_t{1} << bits) - 1;
  switch (random() % 4) {
    case 0:
      return 0;
    case 1:
      return most;
    default:
      return random() & most;
  }
}

TEST(FloatTextTest, RandomPatternsRoundTrip) {
  ExpectRandomPatternsRoundTrip<float>([](std::mt19937_64& random) {
    auto bits = static_cast<uint32_t>(random());
    // 0x807fffff keeps the random sign and the 23 fraction bits and clears the exponent field,
    // which RandomExponent then fills.
    bits = (bits & 0x807fffff) |
           static_cast<uint32_t>(RandomExponent(random, 8) << 23);
    return FloatOf(bits);
  });
  ExpectRandomPatternsRoundTrip<double>([](std::mt19937_64& random) {
    uint64_t bits = random() & 0x800fffffffffffff;
    return DoubleOf(bits | RandomExponent(random, 11) << 52);
  });
  ExpectRandomPatternsRoundTrip<long double>([](std::mt19937_64& random) {
    uint64_t high = random();
    uint64_t low = random();
    if constexpr (LDBL_MANT_DIG == 64) {
      // Canonical patterns only: the leading bit as the exponent says.
      uint64_t exponent = RandomExponent(random, 15);
      high = (high & 0x8000) | exponent;
      // Field 0 needs the leading bit clear, which the shift does, and any other field needs it
      // set. Otherwise the pattern would be one of the odd ones, whose text reads back as
      // different bits, and the round trip would fail.
      low = exponent == 0 ? low >> 1 : low | uint64_t{1} << 63;
    } else if constexpr (LDBL_MANT_DIG == 113) {
      high = (high & 0x8000ffffffffffff) | RandomExponent(random, 15) << 48;
    } else {
      low = (low & 0x800fffffffffffff) | RandomExponent(random, 11) << 52;
    }
    return LongDoubleOf(high, low);
  });
}

// The expected long double of a case, as its exact text in each format.
struct DecimalCase {
  std::string text;
  const char* x87;
  const char* binary128;
  const char* as_double;  // Where long double is double.
};

// Picks the column for the build's long double, so a new case needs all three texts, each rounded
// for its own format.
const char* ForThisFormat(const DecimalCase& c) {
  if (LDBL_MANT_DIG == 64) return c.x87;
  if (LDBL_MANT_DIG == 113) return c.binary128;
  return c.as_double;
}

// Each build reads through one of the two paths (from_chars, or strtold_l
// in the "C" locale); both must give these values.
TEST(FloatTextTest, ParseDecimalRoundsToNearestEvenAndSaturates) {
  const std::string zeros(5000, '0');
  // The zeros in the first long cases are cancelled by the exponent: 5000 of them and a 1 behind
  // "0." make 10^-5001, and e5001 brings it to 1. The ties are near powers of two:
  // 18446744073709551617 is 2^64 + 1, and x87's neighbours there are 2 apart, so it goes to the
  // even 2^64, while 2^64 + 3 goes to 2^64 + 4. Any nonzero digit behind a tie, even after 5000
  // zeros, must turn it upwards.
  const DecimalCase cases[] = {
      {"0.1", "0x1.999999999999999ap-4", "0x1.999999999999999999999999999ap-4",
       "0x1.999999999999ap-4"},
      {"-0.1", "-0x1.999999999999999ap-4",
       "-0x1.999999999999999999999999999ap-4", "-0x1.999999999999ap-4"},
      {"0." + zeros + "1e5001", "0x1p+0", "0x1p+0", "0x1p+0"},
      {"1" + zeros + "e-5000", "0x1p+0", "0x1p+0", "0x1p+0"},
      {"0.5", "0x1p-1", "0x1p-1", "0x1p-1"},
      {"-0", "-0x0p+0", "-0x0p+0", "-0x0p+0"},
      {"0.0", "0x0p+0", "0x0p+0", "0x0p+0"},
      {"-0.0e7", "-0x0p+0", "-0x0p+0", "-0x0p+0"},
      {"1E2", "0x1.9p+6", "0x1.9p+6", "0x1.9p+6"},
      {"2.5e-3", "0x1.47ae147ae147ae14p-9",
       "0x1.47ae147ae147ae147ae147ae147bp-9", "0x1.47ae147ae147bp-9"},
      {"007.5", "0x1.ep+2", "0x1.ep+2", "0x1.ep+2"},
      {"123456789012345678901234567890", "0x1.8ee90ff6c373e0eep+96",
       "0x1.8ee90ff6c373e0ee4e3f0ad2p+96", "0x1.8ee90ff6c373ep+96"},
      // Beyond every range, and below.
      {"1e5000", "inf", "inf", "inf"},
      {"-1e5000", "-inf", "-inf", "-inf"},
      {"1e999999999999999999", "inf", "inf", "inf"},
      {"1e-5000", "0x0p+0", "0x0p+0", "0x0p+0"},
      {"-1e-5000", "-0x0p+0", "-0x0p+0", "-0x0p+0"},
      {"-1e-999999999999999999", "-0x0p+0", "-0x0p+0", "-0x0p+0"},
      // Near the largest values.
      {"1.18973149535723176502e+4932", "0x1.fffffffffffffffep+16383",
       "0x1.fffffffffffffffdf5f7837da5b2p+16383", "inf"},
      {"1.2e4932", "inf", "inf", "inf"},
      {"1.7976931348623157e308", "0x1.ffffffffffffef58p+1023",
       "0x1.ffffffffffffef58d64ce2b76a4cp+1023", "0x1.fffffffffffffp+1023"},
      {"1.7976931348623159e308", "0x1.ffffffffffffff62p+1023",
       "0x1.ffffffffffffff615fb8b20c643dp+1023", "inf"},
      // Near the smallest: x87's is 3.645e-4951, binary128's 6.475e-4966.
      {"3.6e-4951", "0x1p-16445", "0x1.f9a6bdb7a009p-16446", "0x0p+0"},
      {"1.8e-4951", "0x0p+0", "0x1.f9a6bdb7a008p-16447", "0x0p+0"},
      {"1.9e-4951", "0x1p-16445", "0x1.0adf1d047805p-16446", "0x0p+0"},
      {"3.2e-4966", "0x0p+0", "0x0p+0", "0x0p+0"},
      {"3.3e-4966", "0x0p+0", "0x1p-16494", "0x0p+0"},
      {"4.9406564584124654e-324", "0x1.fffffffffffffec8p-1075",
       "0x1.fffffffffffffec81f3d47cee6c9p-1075", "0x1p-1074"},
      {"2.4703282292062327e-324", "0x1.fffffffffffffec8p-1076",
       "0x1.fffffffffffffec81f3d47cee6c9p-1076", "0x0p+0"},
      // Halfway between neighbours: to even; a little above: up.
      {"9007199254740993", "0x1.00000000000008p+53", "0x1.00000000000008p+53",
       "0x1p+53"},
      {"18446744073709551617", "0x1p+64", "0x1.0000000000000001p+64",
       "0x1p+64"},
      {"18446744073709551619", "0x1.0000000000000004p+64",
       "0x1.0000000000000003p+64", "0x1p+64"},
      {"18446744073709551617.00000000000000000000000000000001",
       "0x1.0000000000000002p+64", "0x1.0000000000000001p+64", "0x1p+64"},
      {"10384593717069655257060992658440193", "0x1p+113", "0x1p+113",
       "0x1p+113"},
      {"10384593717069655257060992658440195", "0x1p+113",
       "0x1.0000000000000000000000000002p+113", "0x1p+113"},
      {"10384593717069655257060992658440193." + zeros + "1", "0x1p+113",
       "0x1.0000000000000000000000000001p+113", "0x1p+113"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60) + " (from_chars: " +
                 (float_text::DecimalUsesFromChars() ? "yes" : "no") + ")");
    // Checks the table, not the parser: an expected text that this format cannot hold exactly
    // would be a mistake in the case.
    long double expected;
    ASSERT_TRUE(float_text::ParseExact(ForThisFormat(c), &expected));
    long double read;
    ASSERT_TRUE(float_text::ParseDecimal(c.text, &read));
    // Compared as exact texts, which keeps -0.0 apart from 0.0 and shows both values in hex when
    // they differ.
    EXPECT_EQ(float_text::ExactText(read), ForThisFormat(c));
  }
}

// The compiler's own reading of literals agrees, and no value passes
// through a double on its way.
TEST(FloatTextTest, ParseDecimalAgreesWithTheCompilersLiterals) {
  // The L suffix matters: without it a literal would be rounded to double before it is widened.
  const std::pair<const char*, long double> cases[] = {
      {"0.1", 0.1L},
      {"3.14159265358979323846264338327950288419716939937510",
       3.14159265358979323846264338327950288419716939937510L},
      {"2.718281828459045235360287471352662497757e-300",
       2.718281828459045235360287471352662497757e-300L},
      {"-1.5e300", -1.5e300L},
      {"1e-5", 1e-5L},
      {"123456789.987654321", 123456789.987654321L},
  };
  for (const auto& [text, literal] : cases) {
    SCOPED_TRACE(text);
    long double read;
    ASSERT_TRUE(float_text::ParseDecimal(text, &read));
    EXPECT_TRUE(SameBits(read, literal)) << float_text::ExactText(read);
  }
  long double tenth;
  ASSERT_TRUE(float_text::ParseDecimal("0.1", &tenth));
  // In a wider format, 0.1 rounded to double first is another number: 0x1.999999999999ap-4 against
  // x87's 0x1.999999999999999ap-4. The two must differ, or precision was lost in reading.
  if (LDBL_MANT_DIG > DBL_MANT_DIG) {
    EXPECT_NE(tenth, static_cast<long double>(0.1));
  }
}

TEST(FloatTextTest, ParseDecimalRefusesWhatIsNoNumber) {
  // The C library's strtold would accept several of these, such as " 1", "0x10", "inf" and ".5",
  // so the refusal has to come from the check ParseDecimal makes before it converts. That check
  // also comes before the output is written, which is why 42 survives. The digit one of another
  // script is no digit here, and the last text includes a null character by its given length.
  const std::string texts[] = {"",
                               "-",
                               "+1",
                               "1.",
                               ".5",
                               "1e",
                               "1e+",
                               "1e-",
                               "1E+",
                               "--1",
                               "1..2",
                               "1e5.5",
                               "1e5e5",
                               "1,5",
                               " 1",
                               "1 ",
                               "0x1p0",
                               "0x10",
                               "inf",
                               "-inf",
                               "nan",
                               "NaN",
                               "Infinity",
                               "-Infinity",
                               "1f",
                               "e5",
                               "-e5",
                               "1.e5",
                               "1.5.",
                               "١",
                               std::string("1\0", 2)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    long double read = 42;
    EXPECT_FALSE(float_text::ParseDecimal(text, &read));
    EXPECT_EQ(read, 42);
  }
}

TEST(FloatTextTest, ParseDecimalReadsOnlyTheViewNotWhatFollows) {
  // The view ends after "1.25" but the characters behind it continue the number; reading on would
  // give 12.5.
  const std::string text = "1.25e1";
  long double read;
  ASSERT_TRUE(
      float_text::ParseDecimal(std::string_view(text).substr(0, 4), &read));
  EXPECT_EQ(read, 1.25L);
  // The same with a long number: a read that ran into the 9999 would come out about ten thousand
  // times too large. The expected value comes from a string that really ends after the hundred
  // ones.
  const std::string long_digits = std::string(100, '1') + "9999";
  long double whole;
  ASSERT_TRUE(float_text::ParseDecimal(
      std::string_view(long_digits).substr(0, 100), &read));
  ASSERT_TRUE(float_text::ParseDecimal(std::string(100, '1'), &whole));
  EXPECT_TRUE(SameBits(read, whole));
}

TEST(FloatTextTest, ShortestDecimalTexts) {
  // The layout depends on the power of ten of the first digit: from -4 to 15 the text is
  // positional, outside it has an exponent of at least two digits. Hence 1e15 is written out, 1e16
  // is not, and 0.0001 turns into 1e-05 one power lower. 0.00012345 has the digits 12345 and the
  // power -4, which gives "0.", three zeros and the digits. A NaN loses its sign, while zero and
  // infinity keep theirs.
  const std::pair<long double, std::string> cases[] = {
      {1.0L, "1.0"},
      {-1.0L, "-1.0"},
      {0.1L, "0.1"},
      {1e20L, "1e+20"},
      {1e16L, "1e+16"},
      {1e15L, "1000000000000000.0"},
      {1234567890123456.0L, "1234567890123456.0"},
      {100.0L, "100.0"},
      {0.0001L, "0.0001"},
      {0.00012345L, "0.00012345"},
      {0.00001L, "1e-05"},
      {-2.5L, "-2.5"},
      {123.456L, "123.456"},
      {1.5e300L, "1.5e+300"},
      {1e-300L, "1e-300"},
      {5e-324L, "5e-324"},
      {0.0L, "0.0"},
      {-0.0L, "-0.0"},
      {HUGE_VALL, "Infinity"},
      {-HUGE_VALL, "-Infinity"},
      {std::nanl(""), "NaN"},
      {-std::nanl(""), "NaN"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(float_text::ShortestDecimal(value), text)
        << float_text::ExactText(value);
  }
}

// Texts of values that need more digits in some formats than in others.
TEST(FloatTextTest, ShortestDecimalTextsOfEachFormat) {
  struct Case {
    long double value;
    const char* x87;
    const char* binary128;
    const char* as_double;
  };
  // The first two are a double and a float widened, whose rounding error shows as soon as the
  // format is finer. The smallest subnormal needs a single digit, since its neighbours are zero
  // and twice its size. Just below 1e16 x87's values are 2^-10 apart, so .999 is enough to name
  // the neighbour, and the text stays positional because its first digit has the power 15.
  const Case cases[] = {
      {static_cast<long double>(0.1), "0.10000000000000000555",
       "0.1000000000000000055511151231257827", "0.1"},
      {static_cast<long double>(0.1f), "0.100000001490116119385",
       "0.100000001490116119384765625", "0.10000000149011612"},
      {LDBL_MAX, "1.189731495357231765e+4932",
       "1.189731495357231765085759326628007e+4932", "1.7976931348623157e+308"},
      {-LDBL_TRUE_MIN, "-4e-4951", "-6e-4966", "-5e-324"},
      {LDBL_MIN, "3.3621031431120935063e-4932",
       "3.3621031431120935062626778173217526e-4932", "2.2250738585072014e-308"},
      {std::nextafterl(1.0L, 2.0L), "1.0000000000000000001",
       "1.0000000000000000000000000000000002", "1.0000000000000002"},
      {std::nextafterl(1e16L, 0.0L), "9999999999999999.999",
       "9999999999999999.999999999999999998", "9999999999999998.0"},
      {std::nextafterl(1e-4L, 0.0L), "9.9999999999999999995e-05",
       "9.999999999999999999999999999999998e-05", "9.999999999999999e-05"},
      {1.0L / 3, "0.33333333333333333334",
       "0.3333333333333333333333333333333333", "0.3333333333333333"},
  };
  for (const Case& c : cases) {
    const char* expected = LDBL_MANT_DIG == 64    ? c.x87
                           : LDBL_MANT_DIG == 113 ? c.binary128
                                                  : c.as_double;
    EXPECT_EQ(float_text::ShortestDecimal(c.value), expected)
        << float_text::ExactText(c.value);
    EXPECT_EQ(float_text::ShortestDecimalBySearch(c.value), expected)
        << float_text::ExactText(c.value);
  }
}

// The significant digits of a decimal text and the power of ten of the
// first: "0.0012" is {"12", -3}, "1.5e+20" {"15", 20}, "100.0" {"1", 2}.
struct Significant {
  std::string digits;
  int exponent;
};

// Needs a nonzero number, as the first nonzero digit is looked up. For "0.0012" the point is at 1,
// the digits without it are "00012" and the first nonzero one is at 3, so the power is 1 - 1 - 3 =
// -3.
Significant SignificantOf(const std::string& text) {
  size_t e = text.find('e');
  // The comparison with '-' is 1 or 0 and skips the sign. Without an 'e' the length is npos or one
  // less, which substr cuts at the end of the text.
  std::string mantissa = text.substr(text[0] == '-', e - (text[0] == '-'));
  int power = e == std::string::npos ? 0 : std::stoi(text.substr(e + 1));
  size_t point = mantissa.find('.');
  if (point == std::string::npos) {
    point = mantissa.size();
  } else {
    mantissa.erase(point, 1);
  }
  size_t first = mantissa.find_first_not_of('0');
  size_t last = mantissa.find_last_not_of('0');
  return {mantissa.substr(first, last - first + 1),
          static_cast<int>(point) - 1 - static_cast<int>(first) + power};
}

// Adds one to the last digit with carry: "129" gives "130". All nines grow by a digit, "99" to
// "100", which stays right as long as the caller's exponent belongs to the last digit.
std::string Incremented(std::string digits) {
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) return "1" + digits;
  ++digits[i - 1];
  return digits;
}

// The text of a finite nonzero value reads back as it; it is laid out by
// its magnitude; and neither number around the value with one digit fewer
// reads back as it (any other with as few digits lies farther off).
void ExpectShortest(long double value, const std::string& text) {
  SCOPED_TRACE(text + " for " + float_text::ExactText(value));
  long double read;
  ASSERT_TRUE(float_text::ParseDecimal(text, &read));
  ASSERT_TRUE(SameBits(read, value)) << float_text::ExactText(read);
  // The fraction is a lone 0 or ends in a nonzero digit, so neither a missing ".0" nor trailing
  // zeros pass. Both expressions are static because they are costly to build and this function
  // runs for thousands of values.
  static const std::regex kPositional(R"(-?(0|[1-9][0-9]*)\.(0|[0-9]*[1-9]))");
  static const std::regex kScientific(
      R"(-?[1-9](\.[0-9]*[1-9])?e[+-](0[0-9]|[1-9][0-9]+))");
  long double magnitude = std::fabs(value);
  // The same bounds as the powers -4 to 15 in the layout. The literals are long doubles, so the
  // value next below 1e-4L is already expected with an exponent.
  bool positional = magnitude >= 1e-4L && magnitude < 1e16L;
  EXPECT_TRUE(std::regex_match(text, positional ? kPositional : kScientific));
  Significant s = SignificantOf(text);
  // A single digit cannot be shortened.
  if (s.digits.size() < 2) return;
  std::string fewer = s.digits.substr(0, s.digits.size() - 1);
  // The exponent for the digits taken as a whole number. For 0.125 the digits are "125" with the
  // power -1; "12" then gets -1 - 2 + 1 = -2, and the candidates are 12e-2 and 13e-2, which
  // enclose the value.
  std::string power =
      "e" + std::to_string(s.exponent - static_cast<int>(fewer.size()) + 1);
  for (const std::string& digits : {fewer, Incremented(fewer)}) {
    long double other;
    ASSERT_TRUE(float_text::ParseDecimal(digits + power, &other));
    EXPECT_NE(other, value) << digits + power;
  }
}

// Finite nonzero values of every kind: walks over neighbours at the
// layout's bounds and the range's ends, and random patterns.
std::vector<long double> AssortedValues() {
  std::vector<long double> values;
  const long double starts[] = {1.0L,      0.1L,          1e-4L,    1e16L,
                                LDBL_MIN,  LDBL_TRUE_MIN, LDBL_MAX, 1e-300L,
                                2.5e-310L, 0.5L,          123.456L, 1e300L};
  // Twelve starts with at most 200 values each give no more than 2400, so random patterns make up
  // over half of the 5000. The downward walk is stored negated, which brings in negative values.
  for (long double start : starts) {
    long double up = start;
    long double down = start;
    for (int i = 0; i < 100; ++i) {
      // The walk up from LDBL_MAX reaches infinity after one step and stays there, as the walk
      // down from LDBL_TRUE_MIN stays at zero; the two conditions keep these out.
      if (std::isfinite(up)) values.push_back(up);
      if (down != 0) values.push_back(-down);
      up = std::nextafterl(up, HUGE_VALL);
      down = std::nextafterl(down, 0.0L);
    }
  }
  std::mt19937_64 random(7);
  while (values.size() < 5000) {
    uint64_t high = random();
    uint64_t low = random();
    if constexpr (LDBL_MANT_DIG == 64) {
      // The remainder by 0x7fff is at most 0x7ffe, which leaves out the field of infinities and
      // NaNs. The other formats do the same with their own fields.
      uint64_t exponent = high % 0x7fff;
      high = (high & 0x8000) | exponent;
      low = exponent == 0 ? low >> 1 : low | uint64_t{1} << 63;
    } else if constexpr (LDBL_MANT_DIG == 113) {
      high = (high & 0x8000ffffffffffff) | (high >> 1 & 0x7fff) % 0x7fff << 48;
    } else {
      low = (low & 0x800fffffffffffff) | (low >> 52 & 0x7ff) % 0x7ff << 52;
    }
    long double value = LongDoubleOf(high, low);
    if (value != 0 && std::isfinite(value)) values.push_back(value);
  }
  return values;
}

TEST(FloatTextTest, ShortestDecimalIsShortestAndReadsBack) {
  SCOPED_TRACE(float_text::ShortestUsesToChars() ? "to_chars" : "search");
  for (long double value : AssortedValues()) {
    ExpectShortest(value, float_text::ShortestDecimal(value));
  }
}

TEST(FloatTextTest, SearchedDecimalIsShortestAndReadsBack) {
  for (long double value : AssortedValues()) {
    ExpectShortest(value, float_text::ShortestDecimalBySearch(value));
  }
}

// Both ways to the digits choose the same ones.
TEST(FloatTextTest, SearchFindsWhatToCharsWrites) {
  // Without to_chars both functions run the same search, and comparing them would prove nothing.
  if (!float_text::ShortestUsesToChars()) {
    GTEST_SKIP() << "this build writes long doubles by the search alone";
  }
  for (long double value : AssortedValues()) {
    // The whole texts must match, not just their lengths: where several shortest numbers read
    // back, both ways have to settle on the same one.
    ASSERT_EQ(float_text::ShortestDecimalBySearch(value),
              float_text::ShortestDecimal(value))
        << float_text::ExactText(value);
  }
}

// Each power of ten of the normal range is written as a single digit,
// positionally or with its exponent; the powers below, among subnormals,
// read back.
TEST(FloatTextTest, ShortestDecimalOfPowersOfTen) {
  // Starts twenty powers below the smallest normal one, so that the subnormals are crossed down to
  // powers that read as zero, which are skipped.
  for (int k = LDBL_MIN_10_EXP - 20; k <= LDBL_MAX_10_EXP; ++k) {
    std::string power = "1e" + std::to_string(k);
    long double value;
    ASSERT_TRUE(float_text::ParseDecimal(power, &value));
    if (value == 0) continue;
    std::string text = float_text::ShortestDecimal(value);
    ExpectShortest(value, text);
    // Among subnormals so few bits are left that several one-digit numbers can read as the same
    // value, and the digit written need not be 1: x87's smallest value is written 4e-4951, though
    // 3e-4951 reads as it too.
    if (k <= LDBL_MIN_10_EXP) continue;
    std::string expected;
    if (k >= 0 && k < 16) {
      expected = "1" + std::string(k, '0') + ".0";
    } else if (k < 0 && k >= -4) {
      expected = "0." + std::string(-k - 1, '0') + "1";
    } else {
      // The string's length is the comparison itself, 1 or 0, so one zero is put before a
      // one-digit exponent: k = -5 gives "1e-05" and k = 16 gives "1e+16".
      expected = (k < 0 ? "1e-" : "1e+") + std::string(std::abs(k) < 10, '0') +
                 std::to_string(std::abs(k));
    }
    EXPECT_EQ(text, expected);
  }
}

// At a power of two the values below lie closer than those above, and the
// digits nearest to it may read back as the value below while those a unit
// above them read back as it.
TEST(FloatTextTest, ShortestDecimalOfPowersOfTwo) {
  struct Case {
    int power;
    const char* text;
  };
  const Case x87[] = {{-16350, "1.4440123045445249272e-4922"},
                      {-16304, "1.0161333244789271328e-4908"}};
  const Case binary128[] = {
      {-16358, "5.640673064627050496676629847961559e-4925"},
      {-16328, "6.056626585000319080041670471123087e-4916"}};
  const Case as_double[] = {{-1017, "7.120236347223045e-307"},
                            {-1007, "7.291122019556398e-304"}};
  // The three arrays must keep the same length: the conditional yields an array to loop over only
  // when all its arms have one type.
  for (const Case& c : LDBL_MANT_DIG == 64    ? x87
                       : LDBL_MANT_DIG == 113 ? binary128
                                              : as_double) {
    long double value = std::ldexp(1.0L, c.power);
    EXPECT_EQ(float_text::ShortestDecimal(value), c.text);
    EXPECT_EQ(float_text::ShortestDecimalBySearch(value), c.text);
  }
  // The first exponent is that of the smallest subnormal, for x87 -16381 - 64 = -16445, and the
  // last that of the greatest power of two in range. ldexp is exact for all of them.
  for (int k = LDBL_MIN_EXP - LDBL_MANT_DIG; k < LDBL_MAX_EXP; ++k) {
    long double value = std::ldexp(1.0L, k);
    ExpectShortest(value, float_text::ShortestDecimal(value));
  }
}

// A double's text as json::AppendNumberText writes it is the long double's
// wherever its digits read back as the same long double; elsewhere the long
// double needs more digits.
TEST(FloatTextTest, ShortestDecimalOfADoubleIsItsNumberText) {
  // `short_in_every_format` demands that the double's digits read back in this build's format.
  // When it is false they may or may not, and the outcome picks the check: the same text, or
  // strictly more digits. Widened to x87, 0.1 takes the second branch, with 0.10000000000000000555
  // against 0.1.
  auto expect_as_number_text = [](double d, bool short_in_every_format) {
    std::string number_text;
    json::AppendNumberText(d, &number_text);
    SCOPED_TRACE(number_text);
    auto widened = static_cast<long double>(d);
    std::string text = float_text::ShortestDecimal(widened);
    long double read;
    ASSERT_TRUE(float_text::ParseDecimal(number_text, &read));
    if (short_in_every_format) {
      ASSERT_TRUE(SameBits(read, widened));
    }
    if (SameBits(read, widened)) {
      EXPECT_EQ(text, number_text);
    } else {
      EXPECT_GT(SignificantOf(text).digits.size(),
                SignificantOf(number_text).digits.size())
          << text;
    }
  };
  // Values whose exact decimal is short.
  for (double d :
       {1.0, -1.0, 0.5, 0.25, 0.375, 100.0, 1e15 + 0.5, 1e20, 1e22, -2.5,
        0x1p-13, 0x1p-20, 1234567890123456.0, 9007199254740992.0}) {
    expect_as_number_text(d, true);
  }
  // Passing false makes no claim about the digits; 1e16, for one, is an exact double and reads
  // back in every format all the same.
  for (double d : {0.1, 1e-5, 0.00012345, 1.5e300, 5e-324, 1e23, 1e16, 0x1p60,
                   123456789012345678.0, static_cast<double>(0.1f),
                   std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::min()}) {
    expect_as_number_text(d, false);
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    double d = DoubleOf(random());
    if (std::isfinite(d) && d != 0) expect_as_number_text(d, false);
  }
  // Fewer bits than a double has, so that some read back as long doubles.
  for (int i = 0; i < 2000; ++i) {
    // From 1 to 53 bits, so the shift below is by 11 to 63 and the whole number converts to double
    // exactly. Scaled by 2^-60 to 2^19, a number with few bits has a short exact decimal: 5 * 2^-4
    // is 0.3125.
    int bits = static_cast<int>(random() % 53) + 1;
    double whole = static_cast<double>(random() >> (64 - bits));
    double d = std::ldexp(whole, static_cast<int>(random() % 80) - 60);
    if (d != 0) expect_as_number_text(d, false);
  }
}

// A library's initialisation may switch the process to a locale whose
// decimal point is a comma; the texts are read and written after that.
TEST(FloatTextTest, DecimalsIgnoreTheProcessLocale) {
  // The results are kept outside the block and checked after it, so that just the calls under test
  // run while `comma` exists.
  long double half = 0;
  bool read;
  std::string tenth, searched, third;
  const char* found;
  {
    CommaLocale comma;
    found = comma.name();
    if (found == nullptr) {
      GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    read = float_text::ParseDecimal("0.5", &half);
    tenth = float_text::ShortestDecimal(0.1L);
    // The search formats with snprintf, which writes the locale's comma. FromScientific keeps
    // nothing but the digits and the exponent, and Written adds its own point, so the comma must
    // not reach the text.
    searched = float_text::ShortestDecimalBySearch(1.25e-7L);
    third = float_text::ShortestDecimalBySearch(1.0L / 3);
  }
  EXPECT_TRUE(read) << "in " << found;
  EXPECT_EQ(half, 0.5L) << "in " << found;
  EXPECT_EQ(tenth, "0.1") << "in " << found;
  EXPECT_EQ(searched, "1.25e-07") << "in " << found;
  // The expected text is made by the same call after the block has ended, which spares a separate
  // text for each format.
  EXPECT_EQ(third, float_text::ShortestDecimalBySearch(1.0L / 3))
      << "in " << found;
}

}  // namespace
