/*
 * Checks the decoder against a table of valid and broken sequences, then checks that encoding and
 * decoding agree at the edges of each length. The remaining tests compare whole output strings for
 * replacement of invalid input and for hexadecimal formatting.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the decoder table. The expected code point counts only for valid rows and the
// expected bad byte only for invalid ones, so the unused field is simply 0.
struct DecodeCase {
  std::string bytes;
  bool allow_surrogates;
  uint32_t code_point;  // When valid.
  size_t length;        // 0: invalid...
  size_t bad_byte;      // ...broken here.
};

TEST(Utf8Test, DecodesOneSequenceOrNamesTheByteThatBreaksIt) {
  const DecodeCase cases[] = {
      {"A", false, 0x41, 1, 0},
      {"\xC3\xA9", false, 0xE9, 2, 0},
      {"\xE2\x82\xAC", false, 0x20AC, 3, 0},
      {"\xF0\x9F\x98\x80", false, 0x1F600, 4, 0},
      {"\xF4\x8F\xBF\xBF", false, 0x10FFFF, 4, 0},
      // Surrogates only in WTF-8.
      {"\xED\xA0\x80", true, 0xD800, 3, 0},
      {"\xED\xA0\x80", false, 0, 0, 1},
      {"\xED\x9F\xBF", false, 0xD7FF, 3, 0},
      // Overlong forms, past U+10FFFF, stray and bad bytes.
      {"\xC0\x80", false, 0, 0, 0},
      {"\xC1\xBF", false, 0, 0, 0},
      {"\xE0\x9F\xBF", false, 0, 0, 1},
      {"\xF0\x8F\xBF\xBF", false, 0, 0, 1},
      {"\xF4\x90\x80\x80", true, 0, 0, 1},
      {"\xF5\x80\x80\x80", false, 0, 0, 0},
      {"\x80", false, 0, 0, 0},
      {"\xFF", true, 0, 0, 0},
      {"\xE2\x28\xAC", false, 0, 0, 1},
      {"\xF0\x9F\x98\x41", false, 0, 0, 3},
      // The text ends inside the sequence: the bad byte is past the end.
      {"\xF0\x9F\x98", false, 0, 0, 3},
      {"\xC3", false, 0, 0, 1},
  };
  for (const DecodeCase& c : cases) {
    // Names the failing row by its bytes, since all rows share the same assertions.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    utf8::Sequence s =
        utf8::Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                     c.bytes.size(), c.allow_surrogates);
    EXPECT_EQ(s.length, c.length);
    // Length decides which other field has meaning, so only that one is compared.
    if (c.length != 0) {
      EXPECT_EQ(s.code_point, c.code_point);
    } else {
      EXPECT_EQ(s.bad_byte, c.bad_byte);
    }
  }
}

TEST(Utf8Test, AppendWritesWhatDecodeReads) {
  // The values sit on both sides of each length change, such as 0x7FF (two bytes) and 0x800
  // (three), plus the first and last surrogate.
  for (uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD800u, 0xDFFFu,
                      0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes;
    utf8::Append(cp, &bytes);
    // Surrogates are allowed here because U+D800 and U+DFFF are in the list and would otherwise
    // fail to decode.
    utf8::Sequence s =
        utf8::Decode(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), true);
    EXPECT_EQ(s.length, bytes.size()) << cp;
    EXPECT_EQ(s.code_point, cp);
    EXPECT_EQ(utf8::HoldsSurrogate(bytes), cp >= 0xD800 && cp <= 0xDFFF);
  }
}

// Outside text has no escape convention: every byte that is not part of a
// valid sequence, those of an encoded surrogate too, is U+FFFD.
TEST(Utf8Test, OutsideTextReplacesEveryInvalidByte) {
  // The split literals keep the letter b out of the hex escape before it, which would otherwise
  // take it in as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xB2\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, utf8] : cases) {
    EXPECT_EQ(utf8::ReplacingInvalid(bytes), utf8)
        << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, HexDigits) {
  std::string out;
  utf8::AppendHex(0xFEFF, 4, &out, true);
  utf8::AppendHex(0xa0, 2, &out);
  utf8::AppendHex(0x1F, 4, &out);
  // All three calls append to the same string, so this also shows that earlier output is kept,
  // that case follows the flag, and that 0x1F is padded to 001f.
  EXPECT_EQ(out, "FEFFa0001f");
}

}  // namespace
