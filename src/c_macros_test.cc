#include "c_macros.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace c {
namespace {

// One constant of its own (KNOWN, 7) and no type names: what macros see
// beyond one another.
class Context : public ExpressionContext {
 public:
  explicit Context(Macros* macros) : macros_(macros) {}
  std::optional<Integer> Constant(std::string_view name) override {
    bool found = false;
    std::optional<Integer> value = macros_->Value(name, this, Known, &found);
    if (found) return value;
    if (name == "KNOWN") return Integer::Int(7);
    return std::nullopt;
  }
  bool AtTypeName(const Tokens&, size_t) override { return false; }
  TypeFacts ReadTypeName(Tokens* in) override {
    Tokens::Fail(in->Peek(), "no type here");
  }
  static bool Known(std::string_view word) { return word == "KNOWN"; }

 private:
  Macros* macros_;
};

TEST(CMacrosTest, ConstantsAmongMacros) {
  Macros macros;
  Context context(&macros);
  const std::pair<std::string, std::string> defined[] = {
      {"ORDER", "(LATER * 2)"},  // Expanded when asked, as C does.
      {"LATER", "KNOWN + 1"},
      {"SELF", "SELF"},      // No constant: it expands to itself.
      {"LOOP_A", "LOOP_B"},  // Nor do macros that expand in a loop.
      {"LOOP_B", "LOOP_A + 1"},
      {"TEXT", "\"text\""},
      {"FLOAT", "1.5"},
      {"CALL", "f(1)"},
      {"EMPTY", ""},
      {"HALF", "(1 / 0)"},
      {"GONE", "1"},
      {"AGAIN", "1"},
  };
  for (const auto& [name, body] : defined) macros.Define(name, body, true);
  macros.Undefine("GONE");
  macros.Define("AGAIN", "2", true);
  macros.Define("QUIET", "3", false);  // The compiler's own.
  std::string listed;
  for (const auto& [name, value] : macros.Constants(&context, Context::Known)) {
    listed += name + "=" + value.Text() + " ";
  }
  EXPECT_EQ(listed, "ORDER=16 LATER=8 AGAIN=2 ");
  bool found = false;
  EXPECT_EQ(macros.Value("QUIET", &context, Context::Known, &found)->Text(),
            "3");
  EXPECT_TRUE(found);
  EXPECT_FALSE(macros.Value("GONE", &context, Context::Known, &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(macros.Defines("SELF"));
  EXPECT_FALSE(macros.Defines("GONE"));
}

// The macros whose body is one identifier, which may name a function: by
// name, once each, with their last bodies; not the compiler's own, not
// one undefined, nor a body of more or a number.
TEST(CMacrosTest, WordsAmongMacros) {
  Macros macros;
  const std::pair<std::string, std::string> defined[] = {
      {"mpz_init", "__gmpz_init"},
      {"SPACED", "  spaced_name\t"},
      {"TWO", "a b"},
      {"NUMBER", "12"},
      {"CALL", "f(x)"},
      {"GONE", "gone"},
      {"AGAIN", "first"},
      {"EMPTY", ""},
      {"_9", "_9x"},
  };
  for (const auto& [name, body] : defined) macros.Define(name, body, true);
  macros.Undefine("GONE");
  macros.Define("AGAIN", "second", true);
  macros.Define("QUIET", "builtin", false);
  std::string listed;
  for (const auto& [name, word] : macros.Words()) {
    listed += name + "=" + std::string(word) + " ";
  }
  EXPECT_EQ(listed,
            "AGAIN=second SPACED=spaced_name _9=_9x mpz_init=__gmpz_init ");
}

}  // namespace
}  // namespace c
