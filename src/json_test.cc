#include "json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "json_writer.h"

namespace json {
namespace {

TEST(JsonTest, NumberText) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.00012345, "0.00012345"},
      {1234567890123456.0, "1234567890123456.0"},
      {-7.0, "-7.0"},
      {4503599627370497.0, "4503599627370497.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {-9007199254740991.0, "-9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    AppendNumberText(d, &out);
    EXPECT_EQ(out, text);
  }
}

// Whole numbers are written by a path of their own: the same text as the
// shortest digits give, on every scale up to 2^54.
TEST(JsonTest, WholeNumberTextIsTheShortestDigits) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    int scale = i % 55;
    auto whole = static_cast<int64_t>(random() >> (64 - scale - 1));
    double d = static_cast<double>(i % 2 ? -whole : whole);
    char shortest[32];
    std::string expected(shortest, std::to_chars(shortest, shortest + 32, d,
                                                 std::chars_format::fixed)
                                       .ptr);
    if (std::fabs(d) >= 1e16) continue;  // Written with an exponent.
    expected += ".0";
    std::string out;
    AppendNumberText(d, &out);
    ASSERT_EQ(out, expected) << "for " << whole;
  }
}

TEST(JsonTest, WritesBuiltValuesExactly) {
  const Value elements[] = {
      Value::Integer(INT64_MIN),
      Value::Unsigned(UINT64_MAX),
      Value::Integer(true, UINT64_MAX),
      Value::Integer(true, 0),
      Value::BigInteger(true, "123456789012345678901234567890"),
      Value::Bool(false),
      Value()};
  const Member members[] = {
      {"result", Value::Double(0.5)},
      {"list", Value::Array(elements)},
      {"caf\xC3\xA9", Value::Object({})},
  };
  EXPECT_EQ(ToText(Value::Object(members)),
            "{\"result\": 0.5, \"list\": [-9223372036854775808, "
            "18446744073709551615, -18446744073709551615, 0, "
            "-123456789012345678901234567890, false, null], \"caf\\u00e9\": "
            "{}}");
}

TEST(JsonTest, EscapesStringsAsPureAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain / text", R"("plain / text")"},
      {"\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xC3\xA9\xE2\x82\xAC", R"("\u00e9\u20ac")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xED\xA0\x80", R"("\ud800")"},  // A lone surrogate, as WTF-8.
      // Strings made outside the reader (paths, loader messages) may hold
      // any bytes: each invalid one is written as U+FFFD, in bounds.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [bytes, written] : cases) {
    EXPECT_EQ(ToText(Value::String(bytes)), written);
  }
}

// Text is gathered in a buffer of a few hundred bytes: strings, escapes and
// numbers that meet its end are written whole, wherever they fall.
TEST(JsonTest, TextAcrossTheWritersBuffer) {
  std::vector<std::string> texts;
  for (size_t length : {0, 1, 200, 250, 252, 253, 254, 255, 256, 257, 300, 511,
                        512, 600, 5000}) {
    texts.push_back(std::string(length, 'a'));
    for (size_t at : {size_t{0}, length / 2, length - 1, length - 2}) {
      if (at >= length) continue;
      std::string escaped = texts.back();
      escaped[at] = '\n';
      texts.push_back(escaped);
      escaped[at] = '\x01';
      texts.push_back(escaped);
      texts.push_back(texts.back() + "\xE2\x82\xAC");
    }
  }
  std::vector<Value> elements;
  std::string expected = "[";
  for (const std::string& text : texts) {
    elements.push_back(Value::String(text));
    elements.push_back(Value::Double(0.1 * static_cast<double>(text.size())));
    elements.push_back(Value::Integer(-static_cast<int64_t>(text.size())));
    // Each alone, from an empty buffer.
    for (const Value& element : std::span(elements).last(3)) {
      if (expected.size() > 1) expected += ", ";
      expected += ToText(element);
    }
  }
  expected += "]";
  EXPECT_EQ(ToText(Value::Array(elements)), expected);
  // And one string by hand: a line feed as the buffer's last byte.
  std::string text(300, 'a');
  text[254] = '\n';
  EXPECT_EQ(ToText(Value::String(text)),
            "\"" + std::string(254, 'a') + "\\n" + std::string(45, 'a') + "\"");
}

// The limit holds inside a string too: a string that escapes to many times
// its length stops soon after it passes, not once it is written whole.
TEST(JsonTest, TheLimitIsKeptInsideAString) {
  std::string emoji;
  for (int i = 0; i < 10000; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string controls(20000, '\x01');
  const Member as_key[] = {{emoji, Value::Integer(1)}};
  const Value values[] = {Value::String(emoji), Value::String(controls),
                          Value::Object(as_key)};
  for (const Value& value : values) {
    std::string out = "{\"result\": ";
    EXPECT_FALSE(AppendTextWithin(value, 1000, &out));
    // Past the limit by the writer's buffer and an escape at most.
    EXPECT_GT(out.size(), 1000u);
    EXPECT_LT(out.size(), 1000u + 256 + 12);
  }
  // Within the limit, the same text as without one.
  std::string out;
  EXPECT_TRUE(AppendTextWithin(Value::String(emoji), 120002, &out));
  EXPECT_EQ(out, ToText(Value::String(emoji)));
  EXPECT_EQ(out.size(), 120002u);
}

TEST(JsonTest, IntegerLowBitsAndTruth) {
  EXPECT_EQ(Value::Integer(-1).LowBits(), UINT64_MAX);
  EXPECT_EQ(Value::Integer(true, UINT64_MAX).LowBits(), 1u);
  // 2^64 + 7 and 10^20.
  EXPECT_EQ(Value::BigInteger(false, "18446744073709551623").LowBits(), 7u);
  EXPECT_EQ(Value::BigInteger(true, "100000000000000000000").LowBits(),
            0 - 7766279631452241920ull);
  EXPECT_FALSE(Value::Integer(0).Truth());
  EXPECT_FALSE(Value::Integer(true, 0).Truth());
  EXPECT_FALSE(Value::Double(-0.0).Truth());
  EXPECT_TRUE(Value::Double(std::nan("")).Truth());
  EXPECT_TRUE(Value::BigInteger(false, "100000000000000000000").Truth());
}

}  // namespace
}  // namespace json

namespace json {
namespace {

// A string's bytes or an array's elements must never be taken for members.
TEST(JsonTest, ContainersOfTheWrongKindAreEmpty) {
  const Value elements[] = {Value::String("name"), Value::Integer(1)};
  const Value others[] = {Value::String("data_type"), Value::Array(elements),
                          Value::Integer(5), Value()};
  for (const Value& v : others) {
    EXPECT_EQ(v.Find("data_type"), nullptr);
    EXPECT_TRUE(v.object().empty());
  }
  EXPECT_TRUE(Value::String("ab").array().empty());
  EXPECT_EQ(Value::Array(elements).array().size(), 2u);
}

}  // namespace
}  // namespace json
