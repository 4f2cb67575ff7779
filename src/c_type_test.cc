#include "c_type.h"

#include <gtest/gtest.h>

#include <string>

#include "c_declaration.h"

namespace c {
namespace {

// The one type of a typedef `name` that `text` declares.
TypeRef Typedef(const std::string& text, const std::string& name,
                Names* names) {
  Read(text, names);
  return names->typedefs.at(name);
}

// Whether two declarations give one type: scalars by width and
// signedness, records by tag or fields, pointers, arrays and functions by
// what they are made of.
TEST(CTypeTest, SameTypes) {
  Names names;
  Read("struct tag { int a; }; struct other { int a; };", &names);
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"long", "long int", true},
      {"int64_t", "long", true},  // LP64: one width and signedness.
      {"int", "unsigned", false},
      {"char", "signed char", false},
      {"int *", "int *", true},
      {"int *", "long *", false},
      {"const char *", "char *", false},
      {"int[3]", "int[3]", true},
      {"int[3]", "int[4]", false},
      {"struct tag", "struct tag", true},
      {"struct tag", "struct other", false},
      // Two structures without tags are two types, as in C.
      {"struct { int x; }", "struct { int x; }", false},
      {"struct { int x; }", "struct { long x; }", false},
      {"int (*)(int, ...)", "int (*)(int, ...)", true},
      {"int (*)(int)", "int (*)(int, ...)", false},
      {"int (*)(int)", "int (*)(long)", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string a = "t" + std::to_string(n++), b = "t" + std::to_string(n++);
    auto declare = [&](const std::string& type, const std::string& name) {
      // A declarator in the type's place: "int *" and "int[3]" alike.
      std::string text = "typedef " + type + " " + name + ";";
      if (type.find('[') != std::string::npos) {
        text = "typedef " + type.substr(0, type.find('[')) + " " + name +
               type.substr(type.find('[')) + ";";
      } else if (type.find("(*)") != std::string::npos) {
        text = "typedef " + type.substr(0, type.find("(*)")) + "(*" + name +
               ")" + type.substr(type.find("(*)") + 3) + ";";
      }
      return Typedef(text, name, &names);
    };
    EXPECT_EQ(SameType(*declare(c.a, a), *declare(c.b, b)), c.same)
        << c.a << " / " << c.b;
  }
}

// mode(M) gives an integer of M's width, signed as the type was.
TEST(CTypeTest, Modes) {
  const std::pair<std::string, std::string> cases[] = {
      {"QI", "signed char"}, {"HI", "short"},    {"SI", "int"},
      {"DI", "long"},        {"TI", "__int128"}, {"word", "long"},
      {"pointer", "long"},   {"DF", "!"},        {"V4SI", "!"},
  };
  for (const auto& [mode, name] : cases) {
    TypeRef made = WithMode(ScalarType("int"), mode);
    EXPECT_EQ(made->unusable.empty() ? made->name : "!", name) << mode;
  }
  EXPECT_EQ(WithMode(ScalarType("unsigned int"), "QI")->name, "unsigned char");
  EXPECT_EQ(WithMode(ScalarType("unsigned short"), "DI")->name,
            "unsigned long");
  EXPECT_NE(WithMode(ScalarType("double"), "DI")->unusable, "");
  EXPECT_EQ(WithMode(ScalarType("int"), "")->name, "int");
}

}  // namespace
}  // namespace c
