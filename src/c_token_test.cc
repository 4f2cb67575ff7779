#include "c_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "error.h"

namespace c {
namespace {

// The tokens of `text`, each as LINE:COLUMN:TEXT and a space, the end as
// LINE:COLUMN:end; or "error: " and the fault.
std::string Listed(std::string_view text) {
  try {
    std::string out;
    for (const Token& token : Tokenize(text)) {
      out +=
          std::to_string(token.line) + ":" + std::to_string(token.column) +
          ":" +
          (token.kind == Token::Kind::kEnd ? "end" : std::string(token.text)) +
          (token.kind == Token::Kind::kEnd ? "" : " ");
    }
    return out;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(CTokenTest, TokensAndTheirPlaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"int f(void);", "1:1:int 1:5:f 1:6:( 1:7:void 1:11:) 1:12:; 1:13:end"},
      {"unsigned x : 3;", "1:1:unsigned 1:10:x 1:12:: 1:14:3 1:15:; 1:16:end"},
      {"int f(...)", "1:1:int 1:5:f 1:6:( 1:7:... 1:10:) 1:11:end"},
      {"a /* b\n c */ d // e\n\t[8]", "1:1:a 2:7:d 3:2:[ 3:3:8 3:4:] 3:5:end"},
      {"__attribute__((aligned(16)))",
       "1:1:__attribute__ 1:14:( 1:15:( 1:16:aligned 1:23:( 1:24:16 1:26:) "
       "1:27:) 1:28:) 1:29:end"},
      {"", "1:1:end"},
  };
  for (const auto& [text, tokens] : cases) {
    EXPECT_EQ(Listed(text), tokens) << text;
  }
}

TEST(CTokenTest, FaultsNameTheirPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"int f(int @)", "c: 1:11: a character this reader does not know: @"},
      {"char *s = \"x\";", "c: 1:9: a character this reader does not know: ="},
      {"int f(void) /* open", "c: 1:13: a comment that does not end"},
      {"#include <stdint.h>\nint f(void);",
       "c: 1:1: a preprocessor line, which this reader does not read"},
      {"struct s { char c; };\n  #  pragma   pack(1)",
       "c: 2:3: a preprocessor line, which this reader does not read: a "
       "structure is packed by __attribute__((packed))"},
      {"#pragma once",
       "c: 1:1: a preprocessor line, which this reader does "
       "not read"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(Listed(text), "error: " + message) << text;
  }
}

// Decimal integer constants, the numbers the reader takes.
TEST(CTokenTest, DecimalValues) {
  struct Case {
    std::string text;
    size_t max;
    std::string value;  // "none" when there is none.
  };
  const Case cases[] = {
      {"0", 10, "0"},
      {"7", 10, "7"},
      {"10", 10, "10"},
      {"11", 10, "none"},
      {"1048576", size_t{1} << 20, "1048576"},
      {"99999999999999999999999", size_t{1} << 20, "none"},
      {"010", 100, "none"},  // Octal to C.
      {"00", 100, "none"},
      {"0x10", 100, "none"},
      {"8u", 100, "none"},
      {"x", 100, "none"},
      {"(", 100, "none"},
  };
  for (const Case& c : cases) {
    Token token = Tokenize(c.text)[0];
    std::optional<size_t> value = DecimalValue(token, c.max);
    EXPECT_EQ(value ? std::to_string(*value) : "none", c.value) << c.text;
  }
}

// A reader's place: the end stays at the end, and what is expected is
// named with what was found.
TEST(CTokenTest, TokensTakenInTurn) {
  Tokens in("a ( b");
  EXPECT_EQ(in.Peek().text, "a");
  EXPECT_EQ(in.Peek(2).text, "b");
  EXPECT_EQ(in.Peek(3).kind, Token::Kind::kEnd);
  EXPECT_EQ(in.Peek(30).kind, Token::Kind::kEnd);
  EXPECT_TRUE(in.Is("(", 1));
  EXPECT_FALSE(in.TakeIf("("));
  EXPECT_EQ(in.Take().text, "a");
  EXPECT_TRUE(in.TakeIf("("));
  try {
    in.Expect(")");
    ADD_FAILURE() << "no fault";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), R"x(c: 1:5: expected ")", found "b")x");
  }
  EXPECT_EQ(in.Take().text, "b");
  EXPECT_EQ(in.Take().kind, Token::Kind::kEnd);
  EXPECT_EQ(in.Take().kind, Token::Kind::kEnd);
  EXPECT_FALSE(in.Is(""));
  try {
    in.Expect(";");
    ADD_FAILURE() << "no fault";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), R"(c: 1:6: expected ";", found the end)");
  }
}

TEST(CTokenTest, WhereNamesLineAndColumn) {
  Token token;
  token.line = 12;
  token.column = 7;
  EXPECT_EQ(Where(token), "c: 12:7: ");
}

}  // namespace
}  // namespace c
