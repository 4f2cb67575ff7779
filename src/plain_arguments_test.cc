#include "plain_arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "json_reader.h"

namespace {

// The plans of the declared parameters `params` (a JSON array).
std::vector<ParamPlan> Plans(const std::string& params, Arena* arena) {
  json::Value described = json::Parse(params, "params", arena);
  std::vector<ParamPlan> plans;
  for (size_t i = 0; i < described.array().size(); ++i) {
    plans.push_back(PlanParam(described.array()[i], Place("parameter", i + 1),
                              PlanOf::kDeclared, nullptr, arena, nullptr));
  }
  return plans;
}

// What the general way makes of `text`: false when it refuses it.
bool MakeTheGeneralWay(const std::string& text,
                       const std::vector<ParamPlan>& plans, Arena* arena,
                       std::vector<Argument>* arguments) {
  try {
    json::Value values = json::Parse(text, "args", arena);
    if (values.array().size() != plans.size()) return false;
    CountBudget budget;
    arguments->assign(plans.size(), Argument());
    for (size_t i = 0; i < plans.size(); ++i) {
      const json::Value* value = &values.array()[i];
      if (value->is_null() && plans[i].is_out) value = nullptr;
      MakeArgument(plans[i], value, Place("args", i + 1), &budget, nullptr,
                   arena, nullptr, &(*arguments)[i]);
    }
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The bytes an argument passes or boxes.
std::string Bytes(const Argument& arg) {
  if (arg.kind == Argument::Kind::kText) {
    return static_cast<const char*>(arg.data);
  }
  return std::string(static_cast<const char*>(arg.data), arg.shape->size);
}

void ExpectSameArgument(const Argument& plain, const Argument& general) {
  EXPECT_EQ(plain.kind, general.kind);
  EXPECT_EQ(plain.shape, general.shape);
  EXPECT_EQ(plain.passed_as, general.passed_as);
  EXPECT_EQ(plain.is_out, general.is_out);
  EXPECT_EQ(plain.name, general.name);
  EXPECT_EQ(plain.data_type, general.data_type);
  EXPECT_EQ(plain.counted, general.counted);
  EXPECT_EQ(plain.variadic, general.variadic);
  EXPECT_EQ(Bytes(plain), Bytes(general));
}

// Every token in every type, by value and in a box: read plainly, it makes
// the very argument that the general way makes; what the general way
// refuses is never read plainly; and what is plain is read so.
TEST(PlainArgumentsTest, MakeWhatTheGeneralWayMakes) {
  const char* types[] = {
      "bool",  "char",           "signed char", "unsigned char",
      "short", "unsigned short", "int",         "unsigned int",
      "long",  "unsigned long",  "long long",   "unsigned long long",
      "float", "double",         "int8_t",      "uint64_t"};
  // Where a token is read plainly: wherever an integer is taken, where a
  // float or a double is (a fraction or an exponent), nowhere.
  enum class Plain { kEverywhere, kFloating, kNever };
  struct Token {
    const char* text;
    Plain plain;
  };
  const Token tokens[] = {
      {"0", Plain::kEverywhere},
      {"-0", Plain::kEverywhere},
      {"1", Plain::kEverywhere},
      {"-1", Plain::kEverywhere},
      {"127", Plain::kEverywhere},
      {"128", Plain::kEverywhere},
      {"-129", Plain::kEverywhere},
      {"255", Plain::kEverywhere},
      {"256", Plain::kEverywhere},
      {"65535", Plain::kEverywhere},
      {"-32769", Plain::kEverywhere},
      {"4294967296", Plain::kEverywhere},
      {"2147483648", Plain::kEverywhere},
      {"9007199254740993", Plain::kEverywhere},
      {"9223372036854775807", Plain::kEverywhere},
      {"-9223372036854775808", Plain::kEverywhere},
      {"9999999999999999999", Plain::kEverywhere},
      {"-9999999999999999999", Plain::kEverywhere},
      {"18446744073709551615", Plain::kNever},  // Twenty digits: a big integer.
      {"99999999999999999999", Plain::kNever},
      {"-18446744073709551616", Plain::kNever},
      {"123456789012345678901234", Plain::kNever},
      {"1.5", Plain::kFloating},
      {"-0.0", Plain::kFloating},
      {"0.1", Plain::kFloating},
      {"1e3", Plain::kFloating},
      {"1E-2", Plain::kFloating},
      {"-2.5e+10", Plain::kFloating},
      {"3.4028235677973366e38", Plain::kFloating},
      {"1e400", Plain::kFloating},
      {"4.9e-324", Plain::kFloating},
      {"true", Plain::kEverywhere},
      {"false", Plain::kEverywhere},
      {"null", Plain::kNever},
      {"\"5\"", Plain::kNever},
      {"[5]", Plain::kNever},
      {"{}", Plain::kNever},
  };
  for (const char* type : types) {
    for (const char* pointer : {"false", "true"}) {
      Arena arena;
      std::vector<ParamPlan> plans =
          Plans(std::string(R"([{"data_type": ")") + type +
                    R"(", "is_pointer": )" + pointer + "}]",
                &arena);
      // A char by value is a text, and takes strings alone.
      bool text = plans[0].form == ParamPlan::Form::kText;
      bool floating = plans[0].shape->scalar->type == CType::kFloat ||
                      plans[0].shape->scalar->type == CType::kDouble;
      for (const Token& token : tokens) {
        SCOPED_TRACE(std::string(type) + (pointer[0] == 't' ? " *" : "") + " " +
                     token.text);
        std::string args = std::string("[") + token.text + "]";
        std::vector<Argument> general;
        bool made = MakeTheGeneralWay(args, plans, &arena, &general);
        Argument argument;
        bool read = ReadPlainArguments(args, plans, &arena, &argument);
        if (read) {
          ASSERT_TRUE(made);
          ExpectSameArgument(argument, general[0]);
        }
        bool plain = token.plain == Plain::kEverywhere ||
                     (token.plain == Plain::kFloating && floating);
        if (made && plain && !text) {
          EXPECT_TRUE(read);
        }
      }
    }
  }
}

// Texts of printable ASCII are read plainly; escapes, other bytes and
// non-strings go the general way.
TEST(PlainArgumentsTest, TextsOfPrintableAscii) {
  Arena arena;
  std::vector<ParamPlan> plans =
      Plans(R"([{"data_type": "char", "is_pointer": false}])", &arena);
  struct Case {
    const char* args;
    bool plain;
  };
  const Case cases[] = {
      {R"(["hello, world"])", true},
      {R"([""])", true},
      {R"(["~ !#$%&'()*+,-./:;<=>?@[]^_`{|}"])", true},
      {R"(["a\nb"])", false},
      {R"(["\u0041"])", false},
      {"[\"caf\xc3\xa9\"]", false},
      {"[\"del\x7f\"]", false},
      {"[\"tab\t\"]", false},
      {R"([5])", false},
      {R"(["open)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<Argument> general;
    bool made = MakeTheGeneralWay(c.args, plans, &arena, &general);
    Argument plain;
    bool read = ReadPlainArguments(c.args, plans, &arena, &plain);
    EXPECT_EQ(read, c.plain);
    if (read) ExpectSameArgument(plain, general[0]);
    if (c.plain) {
      EXPECT_TRUE(made);
    }
  }
}

// An output box given null starts at zero and is reported; an input box or
// a value given null goes the general way (which refuses it or makes it).
TEST(PlainArgumentsTest, NullIsAnOutputBoxAtZero) {
  Arena arena;
  std::vector<ParamPlan> plans = Plans(
      R"([{"data_type": "double", "is_pointer": true, "is_in": false,
           "name": "out"},
          {"data_type": "int", "is_pointer": true, "is_in": false}])",
      &arena);
  Argument plain[2];
  ASSERT_TRUE(ReadPlainArguments("[null, 7]", plans, &arena, plain));
  std::vector<Argument> general;
  ASSERT_TRUE(MakeTheGeneralWay("[null, 7]", plans, &arena, &general));
  ExpectSameArgument(plain[0], general[0]);
  ExpectSameArgument(plain[1], general[1]);
  EXPECT_EQ(Bytes(plain[0]), std::string(sizeof(double), '\0'));
  EXPECT_TRUE(plain[0].is_out);
  EXPECT_EQ(plain[0].name->text(), "out");

  std::vector<ParamPlan> inputs = Plans(
      R"([{"data_type": "int", "is_pointer": true},
          {"data_type": "int", "is_pointer": false}])",
      &arena);
  EXPECT_FALSE(ReadPlainArguments("[null, 1]", inputs, &arena, plain));
  EXPECT_FALSE(ReadPlainArguments("[1, null]", inputs, &arena, plain));
}

// The array around the arguments: blanks anywhere JSON allows them, one
// element a parameter, nothing after it. Whatever is read plainly is JSON
// the general way reads alike.
TEST(PlainArgumentsTest, TheArrayAroundThem) {
  Arena arena;
  std::vector<ParamPlan> two = Plans(
      R"([{"data_type": "int", "is_pointer": false},
          {"data_type": "double", "is_pointer": false}])",
      &arena);
  struct Case {
    const char* args;
    bool plain;
  };
  const Case cases[] = {
      {"[1, 2.5]", true},         {"[1,2.5]", true},
      {" [ 1 ,\t2.5 ]\r ", true}, {"[1 ,  2.5]", true},
      {"[\n1,\n2.5\n]", true},    {"[1]", false},
      {"[1, 2, 3]", false},       {"[1 2]", false},
      {"[1,, 2]", false},         {"[1, 2,]", false},
      {"[1, 2] x", false},        {"[1, 2]]", false},
      {"[1, 2", false},           {"1, 2", false},
      {"[01, 2]", false},         {"[-, 2]", false},
      {"[+1, 2]", false},         {"[1, 2.]", false},
      {"[1, .5]", false},         {"[1, 2e]", false},
      {"[1, 2e+]", false},        {"[1, -Infinity]", false},
      {"[1, NaN]", false},        {"[tru, 2]", false},
      {"[1x, 2]", false},         {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Argument plain[2];
    bool read = ReadPlainArguments(c.args, two, &arena, plain);
    EXPECT_EQ(read, c.plain);
    std::vector<Argument> general;
    bool made = MakeTheGeneralWay(c.args, two, &arena, &general);
    if (read) {
      ASSERT_TRUE(made);
      ExpectSameArgument(plain[0], general[0]);
      ExpectSameArgument(plain[1], general[1]);
    }
  }
  Argument none;
  EXPECT_TRUE(ReadPlainArguments("[]", {}, &arena, &none));
  EXPECT_TRUE(ReadPlainArguments(" [ ] ", {}, &arena, &none));
  EXPECT_FALSE(ReadPlainArguments("[1]", {}, &arena, &none));
}

// Only scalars by value or in a box of one, and texts, are read plainly.
TEST(PlainArgumentsTest, WhichParametersTakePlainArguments) {
  Arena arena;
  std::vector<ParamPlan> plans = Plans(
      R"([{"data_type": "int", "is_pointer": false},
          {"data_type": "float", "is_pointer": true, "is_in": false},
          {"data_type": "char", "is_pointer": false},
          {"data_type": "char", "is_pointer": true},
          {"data_type": "int", "is_pointer": true, "count": 3},
          {"data_type": "int", "is_pointer": true, "count": null},
          {"data_type": {"struct": [{"name": "x", "data_type": "int"}]},
           "is_pointer": false},
          {"data_type": {"struct": [{"name": "x", "data_type": "int"}]},
           "is_pointer": true}])",
      &arena);
  const bool takes[] = {true, true, true, true, false, false, false, false};
  ASSERT_EQ(plans.size(), std::size(takes));
  for (size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(TakesPlainArguments(plans[i]), takes[i]) << "parameter " << i + 1;
  }
}

}  // namespace
