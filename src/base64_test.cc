/*
 * Checks Append and Decode against fixed pairs and against each other, then checks that a refused
 * text leaves the output as it was.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  // RFC 4648's own examples, and bytes of every value.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x80", 3), "AP+A"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string encoded;
    base64::Append(bytes, &encoded);
    EXPECT_EQ(encoded, text);
    std::string decoded;
    EXPECT_TRUE(base64::Decode(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
  // 256 bytes make 85 full groups and one byte over, so this run also goes through the padded
  // ending.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string encoded, decoded;
  base64::Append(all, &encoded);
  ASSERT_TRUE(base64::Decode(encoded, &decoded));
  EXPECT_EQ(decoded, all);
}

TEST(Base64Test, RefusesWhatIsNotCanonical) {
  for (const char* text :
       {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9v", "Zm-v", "Zm_v",
        "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Zm9vYg"}) {
    // Starting from a string that is not empty shows that a failure restores the earlier contents
    // instead of clearing them.
    std::string bytes = "kept";
    EXPECT_FALSE(base64::Decode(text, &bytes)) << text;
    EXPECT_EQ(bytes, "kept") << text;
  }
}

}  // namespace
