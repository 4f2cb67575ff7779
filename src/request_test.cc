#include "request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error.h"
#include "json_reader.h"

namespace {

// The decoded return descriptor in words ("int", "char pointer text", "int
// outside the table"), or "error: " and the message.
std::string Decoded(const std::string& return_type) {
  json::Arena arena;
  try {
    CountBudget budget;
    ResultSpec description =
        DecodeResultSpec(json::Parse(return_type, "return_type", &arena),
                         kReturnType, &budget, &arena);
    std::string words = description.shape->is_struct()
                            ? "struct"
                            : std::string(description.shape->scalar->name);
    if (description.is_pointer) words += " pointer";
    if (description.is_text) words += " text";
    if (!description.in_table) words += " outside the table";
    return words;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(RequestTest, DecodesReturnDescriptors) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("")", "void"},
      {R"({"data_type": "void", "is_pointer": true})", "void pointer"},
      {R"({"data_type": "unsigned long", "is_pointer": 0})", "unsigned long"},
      {R"({"data_type": "char", "is_pointer": "x", "is_text": 1})",
       "char pointer text"},
      // A false is_text is ignored, like any member the contract does not
      // know.
      {R"({"data_type": "int", "is_pointer": false, "is_text": false})", "int"},
      // Outside the table: a C int, is_pointer optional.
      {R"({"data_type": "time_t"})", "int outside the table"},
      // The extension's names are types, is_pointer optional beside them.
      {R"({"data_type": "size_t"})", "unsigned long"},
      {R"({"data_type": "int8_t", "is_pointer": true})", "signed char pointer"},
      {R"({"data_type": "signed char"})", "signed char"},
      {R"({"data_type": null, "is_pointer": true})",
       "int pointer outside the table"},
      {R"(" ")",
       "error: return_type must be an object with data_type and is_pointer"},
      {R"([])",
       "error: return_type must be an object with data_type and is_pointer"},
      {R"({"data_type": "int"})", "error: 'is_pointer'"},
      {R"({"is_pointer": true})", "error: 'data_type'"},
      {R"({"data_type": {}, "is_pointer": true})",
       "error: return_type: data_type must be a type name, not an object"},
      {R"({"data_type": "int", "is_pointer": true, "is_text": true})",
       "error: return_type: is_text is only for a char result with is_pointer "
       "true"},
      {R"({"data_type": "char", "is_pointer": false, "is_text": true})",
       "error: return_type: is_text is only for a char result with is_pointer "
       "true"},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(Decoded(text), words) << text;
  }
}

// Each kind of converted argument, from the parameter objects alone.
TEST(RequestTest, ConvertsEachParameterToItsKind) {
  json::Arena arena;
  json::Value params = json::Parse(
      R"([{"data_type": "short", "is_pointer": false, "value": -2},
          {"data_type": "double", "is_pointer": true, "value": 0.5},
          {"data_type": "char", "is_pointer": false, "value": 42},
          {"data_type": "int", "is_pointer": true, "count": 3, "value": [7]}])",
      "params", &arena);
  CountBudget budget;
  std::span<Argument> arguments = ConvertParams(params, &budget, &arena);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0].kind, Argument::Kind::kValue);
  short s;
  std::memcpy(&s, arguments[0].data, sizeof s);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(arguments[1].kind, Argument::Kind::kBox);
  EXPECT_EQ(*static_cast<double*>(arguments[1].data), 0.5);
  EXPECT_EQ(arguments[2].kind, Argument::Kind::kText);
  EXPECT_STREQ(static_cast<char*>(arguments[2].data), "42");
  EXPECT_EQ(arguments[3].kind, Argument::Kind::kBox);
  const int* elements = static_cast<int*>(arguments[3].data);
  EXPECT_EQ(elements[0], 7);
  EXPECT_EQ(elements[2], 0);
}

}  // namespace
