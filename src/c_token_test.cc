#include "c_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What headers hold beyond declarations' words: numbers of every form,
// strings and characters (prefixed too), all of C's punctuators, and
// backslash-newlines.
TEST(CTokenTest, NumbersStringsAndPunctuators) {
  const std::pair<std::string, std::string> cases[] = {
      {"0x1fUL 010 1.5e+3 .5f 1e-9 0b101",
       "1:1:0x1fUL 1:8:010 1:12:1.5e+3 1:19:.5f 1:23:1e-9 1:28:0b101 1:33:end"},
      {"\"a\\\"b\" L\"w\" 'x' u8\"t\" '\\''",
       "1:1:\"a\\\"b\" 1:8:L\"w\" 1:13:'x' 1:17:u8\"t\" 1:23:'\\'' 1:27:end"},
      {"a<<=b>>c->d... ++ -- && || == != <= >= ## ?:~!%^&|.",
       "1:1:a 1:2:<<= 1:5:b 1:6:>> 1:8:c 1:9:-> 1:11:d 1:12:... 1:16:++ "
       "1:19:-- 1:22:&& 1:25:|| 1:28:== 1:31:!= 1:34:<= 1:37:>= 1:40:## "
       "1:43:? 1:44:: 1:45:~ 1:46:! 1:47:% 1:48:^ 1:49:& 1:50:| 1:51:. "
       "1:52:end"},
      {"int\\\nx;", "1:1:int 2:1:x 2:2:; 2:3:end"},
  };
  for (const auto& [text, tokens] : cases) {
    EXPECT_EQ(Listed(text), tokens) << text;
  }
}

// Lines that begin with "#" are no tokens: listed with their line and the
// token they stand before, their continued lines joined.
TEST(CTokenTest, PreprocessorLines) {
  std::vector<Directive> lines;
  std::vector<Token> tokens = Tokenize(
      "# 1 \"zlib.h\"\nint a;\n  #  pragma pack(1)\nint b;\n"
      "#define X (1 + \\\n 2)\n#",
      &lines);
  std::string listed;
  for (const Directive& line : lines) {
    listed += std::to_string(line.line) + "@" + std::to_string(line.before) +
              ":" + std::string(line.text) + "|";
  }
  EXPECT_EQ(listed,
            "1@0: 1 \"zlib.h\"|3@3:  pragma pack(1)|5@6:define X (1 + "
            "\\\n 2)|7@6:|");
  EXPECT_EQ(Listed("int a; # x"),
            "error: c: 1:8: a character this reader does not know: #");
  // A reader passes them in turn, each once the token after it is next.
  Tokens in("#a\nx\n#b\ny");
  EXPECT_EQ(in.NextDirective()->text, "a");
  EXPECT_EQ(in.NextDirective(), nullptr);
  in.Take();
  EXPECT_EQ(in.NextDirective()->text, "b");
  EXPECT_EQ(in.NextDirective(), nullptr);
}

TEST(CTokenTest, FaultsNameTheirPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"int f(int @)", "c: 1:11: a character this reader does not know: @"},
      {"int f(void) /* open", "c: 1:13: a comment that does not end"},
      {"char *s = \"x;", "c: 1:11: a string or a character that does not end"},
      {"char c = 'x\n';", "c: 1:10: a string or a character that does not end"},
      {"int $x;", "c: 1:5: a character this reader does not know: $"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(Listed(text), "error: " + message) << text;
  }
  EXPECT_EQ(
      [] {
        try {
          Tokenize("#include <stdint.h>");
          return std::string("no fault");
        } catch (const Error& e) {
          return e.message();
        }
      }(),
      "c: 1:1: a preprocessor line, which this reader does not read");
}

// Strings' bytes, their escapes read.
TEST(CTokenTest, StringValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"plain\"", "plain"},
      {"\"a\\nb\\t\\\"\\\\\"", "a\nb\t\"\\"},
      {"\"\\101\\x42\\0\"", std::string("AB\0", 3)},
      {"L\"wide\"", "none"},
      {"'c'", "none"},
  };
  for (const auto& [text, bytes] : cases) {
    std::optional<std::string> value = StringValue(Tokenize(text)[0]);
    EXPECT_EQ(value ? *value : "none", bytes) << text;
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
