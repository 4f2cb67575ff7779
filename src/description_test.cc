#include "description.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "json_reader.h"

namespace {

// The decoded return descriptor in words ("int", "char pointer text", "int
// outside the table"), or "error: " and the message.
std::string Decoded(const std::string& return_type,
                    Dialect dialect = Dialect::kContract) {
  Arena arena;
  try {
    CountBudget budget;
    ResultSpec description =
        DecodeResultSpec(json::Parse(return_type, "return_type", &arena),
                         kReturnType, dialect, &budget, &arena);
    std::string words = description.shape->is_struct()
                            ? "struct"
                            : std::string(description.shape->scalar->name());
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
      // Outside the table: a C int, is_pointer optional. A one-shot run's
      // table is the contract's fourteen names: the extension's are
      // outside it too.
      {R"({"data_type": "time_t"})", "int outside the table"},
      {R"({"data_type": "size_t"})", "int outside the table"},
      {R"({"data_type": "int8_t", "is_pointer": true})",
       "int pointer outside the table"},
      {R"({"data_type": "signed char"})", "int outside the table"},
      {R"({"data_type": null, "is_pointer": true})",
       "int pointer outside the table"},
      // Members a one-shot run does not know are ignored.
      {R"({"data_type": "int", "is_pointer": false, "is_txt": true})", "int"},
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

// A session reads every name the program has, and refuses what it does not
// know rather than call the function some other way.
TEST(DescriptionTest, ASessionKnowsEveryNameAndRefusesTheUnknown) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data_type": "double", "is_pointer": false})", "double"},
      // The extension's names are types, is_pointer optional beside them.
      {R"({"data_type": "size_t"})", "unsigned long"},
      {R"({"data_type": "int8_t", "is_pointer": true})", "signed char pointer"},
      {R"({"data_type": "signed char"})", "signed char"},
      {R"({"data_type": "doubel", "is_pointer": false})",
       R"(error: return_type: unknown type "doubel")"},
      {R"({"data_type": "void *", "is_pointer": false})",
       R"(error: return_type: unknown type "void *")"},
      {R"({"data_type": null, "is_pointer": true})",
       "error: return_type: unknown type null"},
      {R"({"data_type": 5})", "error: return_type: unknown type 5"},
      {R"({"data_type": "char", "is_pointer": true, "is_txt": true})",
       R"(error: return_type: unknown member "is_txt" (did you mean "is_text"?))"},
      {R"({"data_type": "int", "is_pointer": false, "erno": true})",
       R"(error: return_type: unknown member "erno" (did you mean "errno"?))"},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(Decoded(text, Dialect::kSession), words) << text;
  }
}

}  // namespace
