/*
 * Runs the attribute and asm label readers over short C texts and compares what they give, or the
 * message they throw, with tables of expected results. The helper Read flattens an Attributes, and
 * the token where reading stopped, into one string, so a row can expect a value or an error in the
 * same form. Constants is the expression context it passes, with just enough in it to tell a known
 * name from an unknown one. The lookahead and asm label tests call their functions directly.
 */
#include "c_attribute.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "error.h"

namespace c {
namespace {

// Constants by name, and no type names: what attributes' expressions see.
class Constants : public ExpressionContext {
 public:
  // EIGHT lets `aligned(2 * EIGHT)` come to 16. Another name, as in `aligned(n)`, has no value,
  // which ReadAlignment reports as a bad alignment.
  std::optional<Integer> Constant(std::string_view name) override {
    if (name == "EIGHT") return Integer::Int(8);
    return std::nullopt;
  }
  bool AtTypeName(const Tokens&, size_t) override { return false; }
  // Throws instead of making up a size. Within aligned(N) ReadAlignment would catch this Error and
  // put its own message in its place.
  TypeFacts ReadTypeName(Tokens* in) override {
    Tokens::Fail(in->Peek(), "no type here");
  }
};

// What the attributes that begin `text` give, "packed align N", the first
// attribute not followed, and the token after them; or "error: " and the
// fault.
std::string Read(const std::string& text) {
  try {
    // Made inside the try, so that an Error thrown while the text is split into tokens would come
    // back as a string too.
    Tokens in(text);
    Constants constants;
    Attributes read;
    ReadAttributes(&in, &constants, &read);
    // Shows that reading stopped right after the last list and took nothing of what follows.
    const Token& next = in.Peek();
    // The alignment is written even when it is 0; the other parts appear only when set. So "{"
    // alone gives "align 0 then {".
    return std::string(read.packed ? "packed " : "") + "align " +
           std::to_string(read.align) +
           (read.unfollowed.empty() ? "" : " unfollowed " + read.unfollowed) +
           (read.mode.empty() ? "" : " mode " + read.mode) + " then " +
           (next.kind == Token::Kind::kEnd ? "the end"
                                           : std::string(next.text));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// Rows with an error pin down its column too, counted from 1. In `__attribute__((aligned(3)))` the
// word takes 13 columns, "((" 2, "aligned" 7 and "(" 1, so the 3 is at 24.
TEST(CAttributeTest, PackingAlignmentAndOthers) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "align 0 then {"},
      {"__attribute__((packed)) {", "packed align 0 then {"},
      {"__attribute__((__packed__)) s", "packed align 0 then s"},
      {"__attribute__((aligned(16))) ;", "align 16 then ;"},
      {"__attribute__((__aligned__(1)))", "align 1 then the end"},
      {"__attribute__((aligned(4096)))", "align 4096 then the end"},
      // An integer constant expression; left out, the largest alignment.
      {"__attribute__((aligned(2 * EIGHT)))", "align 16 then the end"},
      {"__attribute__((aligned(020)))", "align 16 then the end"},
      {"__attribute__((aligned))",
       "align " + std::to_string(alignof(std::max_align_t)) + " then the end"},
      // Several, in one list or in more, the largest alignment kept.
      {"__attribute__((aligned(8), packed, aligned(2))) "
       "__attribute__((aligned(32))) __attribute__(()) x",
       "packed align 32 then x"},
      // Others, with their arguments, strings and nested parentheses,
      // mean nothing to a call; those that change a layout or a call are
      // named.
      {"__attribute__ ((__nothrow__ , __leaf__)) __attribute__ "
       "((__nonnull__ (1, 2))) __attribute__((__deprecated__(\"use g()\"))) "
       "__attribute((format(printf, 1, (2)))) ;",
       "align 0 then ;"},
      {"__attribute__((unused, packed,))", "packed align 0 then the end"},
      {"__attribute__((__vector_size__(16), mode(DI)))",
       "align 0 unfollowed vector_size mode DI then the end"},
      {"__attribute__ ((__mode__ (__word__))) ;", "align 0 mode word then ;"},
      {"__attribute__((ms_abi))", "align 0 unfollowed ms_abi then the end"},
      {"__attribute__((aligned(3)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "3")"},
      {"__attribute__((aligned(8192)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "8192")"},
      {"__attribute__((aligned(0)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "0")"},
      {"__attribute__((aligned(n)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "n")"},
      {"__attribute__((aligned(-8)))",
       R"(error: c: 1:24: expected an alignment, a power of two from 1 to )"
       R"(4096, found "-")"},
      {"__attribute__((1))",
       R"(error: c: 1:16: expected an attribute's name, found "1")"},
      {"__attribute__(packed)",
       R"x(error: c: 1:15: expected "(", found "packed")x"},
      {"__attribute__((packed)",
       R"x(error: c: 1:23: expected ")", found the end)x"},
      {"__attribute__((format(printf, 1, 2))",
       R"x(error: c: 1:37: expected ")", found the end)x"},
      {"__attribute__((deprecated(\"x\"",
       R"x(error: c: 1:30: expected ")" to close "(" of 1:26, found the end)x"},
  };
  // The text is added to a failure's message, as the row is not otherwise named.
  for (const auto& [text, read] : cases) {
    EXPECT_EQ(Read(text), read) << text;
  }
}

// The false rows cover each way out: no list at all, a list with something other than "{" after
// it, a word without its parentheses, and lists left open, where the search has to stop at the end
// of the tokens. `aligned((8))` checks that nested parentheses are counted.
TEST(CAttributeTest, AttributesBeforeBody) {
  const std::pair<std::string, bool> cases[] = {
      {"__attribute__((packed)) {", true},
      {"__attribute__((aligned(8))) __attribute__((packed)) {", true},
      {"__attribute__((aligned((8)))) {", true},
      {"__attribute((packed)) {", true},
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

// asm labels name the symbol a declaration binds: strings put together,
// as glibc's headers write them.
TEST(CAttributeTest, AsmLabels) {
  // The first row joins an empty string to a name, and `()` has no string at all: only the second
  // is a fault. A wide string is refused, as it is not a plain one.
  const std::pair<std::string, std::string> cases[] = {
      {"__asm__ (\"\" \"__isoc99_fscanf\")", "__isoc99_fscanf"},
      {"__asm(\"name\")", "name"},
      {"asm (\"a\" \"b\" \"c\")", "abc"},
      {"__asm__ ()",
       R"x(error: c: 1:10: expected an asm label, a string, found ")")x"},
      {"__asm__ (\"x\"", R"x(error: c: 1:13: expected ")", found the end)x"},
      {"__asm__ (L\"x\")",
       R"x(error: c: 1:10: expected an asm label, a plain string, found "L"x"")x"},
  };
  for (const auto& [text, label] : cases) {
    std::string read;
    try {
      Tokens in(text);
      // Holds for the faulty rows as well, since the first word alone decides it.
      EXPECT_TRUE(AtAsmLabel(in)) << text;
      read = ReadAsmLabel(&in);
    } catch (const Error& e) {
      read = "error: " + e.message();
    }
    // A copy, as the table is const and Apple's platform changes it: there "__isoc99_fscanf" is
    // expected as "_isoc99_fscanf". The error texts begin with "e" and stay as they are.
    std::string expected = label;
#ifdef __APPLE__
    // Apple's C names are symbols with a "_" before, which the loader adds.
    if (expected[0] == '_') expected.erase(0, 1);
#endif
    EXPECT_EQ(read, expected) << text;
  }
}

}  // namespace
}  // namespace c
