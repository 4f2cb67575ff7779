#include "description.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "json_reader.h"

namespace {

// The decoded return descriptor in words ("int", "char pointer text", "int
// outside the table"), or "error: " and the message.
std::string Decoded(const std::string& return_type) {
  Arena arena;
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

TEST(DescriptionTest, DecodesReturnDescriptors) {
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

}  // namespace
