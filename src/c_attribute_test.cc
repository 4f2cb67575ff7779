#include "c_attribute.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "error.h"

namespace c {
namespace {

// What the attributes that begin `text` give, "packed align N", and the
// token after them; or "error: " and the fault.
std::string Read(const std::string& text, bool of_field) {
  try {
    Tokens in(text);
    Attributes read = ReadAttributes(&in, of_field);
    const Token& next = in.Peek();
    return std::string(read.packed ? "packed " : "") + "align " +
           std::to_string(read.align) + " then " +
           (next.kind == Token::Kind::kEnd ? "the end"
                                           : std::string(next.text));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(CAttributeTest, StructureAttributes) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "align 0 then {"},
      {"__attribute__((packed)) {", "packed align 0 then {"},
      {"__attribute__((__packed__)) s", "packed align 0 then s"},
      {"__attribute__((aligned(16))) ;", "align 16 then ;"},
      {"__attribute__((__aligned__(1)))", "align 1 then the end"},
      {"__attribute__((aligned(4096)))", "align 4096 then the end"},
      // Several, in one list or in more, the largest alignment kept.
      {"__attribute__((aligned(8), packed, aligned(2))) "
       "__attribute__((aligned(32))) __attribute__(()) x",
       "packed align 32 then x"},
      {"__attribute__((aligned(3)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "3")"},
      {"__attribute__((aligned(8192)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "8192")"},
      {"__attribute__((aligned(0)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "0")"},
      {"__attribute__((aligned(016)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "016")"},
      {"__attribute__((aligned(n)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "n")"},
      {"__attribute__((aligned))",
       R"x(error: c: 1:23: expected "(", found ")")x"},
      {"__attribute__((unused))",
       R"(error: c: 1:16: expected packed or aligned(N), found "unused")"},
      {"__attribute__((packed,))",
       R"x(error: c: 1:23: expected packed or aligned(N), found ")")x"},
      {"__attribute__(packed)",
       R"x(error: c: 1:15: expected "(", found "packed")x"},
      {"__attribute__((packed)",
       R"x(error: c: 1:23: expected ")", found the end)x"},
  };
  for (const auto& [text, read] : cases) {
    EXPECT_EQ(Read(text, false), read) << text;
  }
}

TEST(CAttributeTest, FieldAttributes) {
  const std::pair<std::string, std::string> cases[] = {
      {";", "align 0 then ;"},
      {"__attribute__((aligned(8))) ,", "align 8 then ,"},
      {"__attribute__((aligned(2), aligned(4))) ;", "align 4 then ;"},
      {"__attribute__((packed))",
       R"(error: c: 1:16: expected aligned(N), the one attribute a field )"
       R"(takes, found "packed")"},
      {"__attribute__((__packed__))",
       R"(error: c: 1:16: expected aligned(N), the one attribute a field )"
       R"(takes, found "__packed__")"},
  };
  for (const auto& [text, read] : cases) {
    EXPECT_EQ(Read(text, true), read) << text;
  }
}

TEST(CAttributeTest, AttributesBeforeBody) {
  const std::pair<std::string, bool> cases[] = {
      {"__attribute__((packed)) {", true},
      {"__attribute__((aligned(8))) __attribute__((packed)) {", true},
      {"__attribute__((aligned((8)))) {", true},
      {"{", false},
      {"__attribute__((packed)) x", false},
      {"__attribute__((packed)) *", false},
      {"__attribute__((packed) {", false},
      {"__attribute__ {", false},
      {"__attribute__((packed", false},
  };
  for (const auto& [text, before] : cases) {
    EXPECT_EQ(AttributesBeforeBody(Tokens(text)), before) << text;
  }
}

}  // namespace
}  // namespace c
