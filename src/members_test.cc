#include "members.h"

#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"
#include "test_helpers.h"

namespace {

// The message that refusing `object`'s members gives, or "" when none is
// refused.
std::string Refusal(const std::string& object, KnownMembers known) {
  Arena arena;
  try {
    RefuseUnknownMembers(json::Parse(object, "test", &arena), known,
                         Place("parameter", 2));
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(MembersTest, RefusesTheFirstUnknownMemberOfferingTheNearestKnownOne) {
  const KnownMembers param = {"data_type", "is_pointer", "value",
                              "is_in",     "name",       "count",
                              "encoding",  "is_text",    "errno"};
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data_type": "int", "is_pointer": false, "value": 1})", ""},
      {"{}", ""},
      // One edit: a letter left out, one too many, one changed, two
      // swapped.
      {R"({"is_txt": true})",
       R"(parameter 2: unknown member "is_txt" (did you mean "is_text"?))"},
      {R"({"valuee": 1})",
       R"(parameter 2: unknown member "valuee" (did you mean "value"?))"},
      {R"({"is_on": false})",
       R"(parameter 2: unknown member "is_on" (did you mean "is_in"?))"},
      {R"({"nmae": 1})",
       R"(parameter 2: unknown member "nmae" (did you mean "name"?))"},
      {R"({"data-type": "int"})",
       R"(parameter 2: unknown member "data-type" (did you mean "data_type"?))"},
      // Nothing close: no offer.
      {R"({"is_out": false})", R"(parameter 2: unknown member "is_out")"},
      {R"({"bits": 3})", R"(parameter 2: unknown member "bits")"},
      {R"({"": 3})", R"(parameter 2: unknown member "")"},
      // The first unknown one is named, wherever it stands.
      {R"({"value": 1, "x": 2, "y": 3})", R"(parameter 2: unknown member "x")"},
      // A key is shown as JSON text, cut short.
      {R"({"a\"b\u00e9": 1})", R"(parameter 2: unknown member "a\"b\u00e9")"},
      {"{\"" + std::string(100, 'k') + "\": 1}",
       "parameter 2: unknown member \"" + std::string(56, 'k') + "..."},
  };
  for (const auto& [object, message] : cases) {
    EXPECT_EQ(Refusal(object, param), message) << object;
  }
}

}  // namespace
