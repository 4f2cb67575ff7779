/*
 * Checks the out-parameter report by parsing params text, converting it to arguments and comparing
 * AppendReport's output character for character. No native function is called: the first test
 * reports the boxes as conversion left them, and the second overwrites a box by hand in between.
 * Parsing, conversion and report share one arena, which therefore outlives them all.
 */
#include "answer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "json_reader.h"
#include "request.h"

namespace {

struct Case {
  std::string params;  // The --params text; no function runs, so each box
                       // still holds its converted value.
  std::string report;  // The written report.
};

// Covers which arguments are reported, and how names and values come out. For is_in, "false" and
// [0] count as true because they are not empty, while "", [] and {} count as false. Values show
// the box's type at work: -1 in an unsigned int has all 32 bits set and reads back as 4294967295,
// 0.1 is rounded to the nearest float before it is widened, and the non-empty text "false" becomes
// true.
TEST(AnswerTest, PicksOutputsAndEchoesThem) {
  const Case cases[] = {
      {R"([{"data_type": "int", "is_pointer": true, "value": 1, "is_in": false, "name": "a"}])",
       R"([{"name": "a", "data_type": "int", "value": 1}])"},
      // is_in absent or true is input only; its truth value decides.
      {R"([{"data_type": "int", "is_pointer": true, "value": 1},
           {"data_type": "int", "is_pointer": true, "value": 2, "is_in": true},
           {"data_type": "int", "is_pointer": true, "value": 3, "is_in": "false"},
           {"data_type": "int", "is_pointer": true, "value": 4, "is_in": [0]}])",
       "[]"},
      {R"([{"data_type": "int", "is_pointer": true, "value": 1, "is_in": null},
           {"data_type": "int", "is_pointer": true, "value": 2, "is_in": 0},
           {"data_type": "int", "is_pointer": true, "value": 3, "is_in": ""},
           {"data_type": "int", "is_pointer": true, "value": 4, "is_in": []},
           {"data_type": "int", "is_pointer": true, "value": 5, "is_in": {}},
           {"data_type": "int", "is_pointer": true, "value": 6, "is_in": 0.0}])",
       R"([{"name": "", "data_type": "int", "value": 1}, )"
       R"({"name": "", "data_type": "int", "value": 2}, )"
       R"({"name": "", "data_type": "int", "value": 3}, )"
       R"({"name": "", "data_type": "int", "value": 4}, )"
       R"({"name": "", "data_type": "int", "value": 5}, )"
       R"({"name": "", "data_type": "int", "value": 6}])"},
      // A value parameter is never reported.
      {R"([{"data_type": "int", "is_pointer": false, "value": 1, "is_in": false},
           {"data_type": "char", "is_pointer": 0, "value": "x", "is_in": false}])",
       "[]"},
      // Names of every kind come back unchanged; duplicates stay two.
      {R"([{"data_type": "int", "is_pointer": true, "value": 1, "is_in": false, "name": 5},
           {"data_type": "int", "is_pointer": false, "value": 1, "is_in": false, "name": "skip"},
           {"data_type": "int", "is_pointer": true, "value": 2, "is_in": false, "name": {"k": [null, 1.5]}},
           {"data_type": "int", "is_pointer": true, "value": 3, "is_in": false, "name": "caf\u00e9 \ud800"},
           {"data_type": "int", "is_pointer": true, "value": 4, "is_in": false, "name": "caf\u00e9 \ud800"}])",
       R"([{"name": 5, "data_type": "int", "value": 1}, )"
       R"({"name": {"k": [null, 1.5]}, "data_type": "int", "value": 2}, )"
       R"({"name": "caf\u00e9 \ud800", "data_type": "int", "value": 3}, )"
       R"({"name": "caf\u00e9 \ud800", "data_type": "int", "value": 4}])"},
      // The value is the box read back as its type.
      {R"([{"data_type": "unsigned int", "is_pointer": true, "value": -1, "is_in": false, "name": "u"},
           {"data_type": "char", "is_pointer": true, "value": 65, "is_in": false, "name": "c"},
           {"data_type": "float", "is_pointer": true, "value": 0.1, "is_in": false, "name": "f"},
           {"data_type": "bool", "is_pointer": true, "value": "false", "is_in": false, "name": "b"}])",
       R"([{"name": "u", "data_type": "unsigned int", "value": 4294967295}, )"
       R"({"name": "c", "data_type": "char", "value": 65}, )"
       R"({"name": "f", "data_type": "float", "value": 0.10000000149011612}, )"
       R"({"name": "b", "data_type": "bool", "value": true}])"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which params failed.
    SCOPED_TRACE(c.params);
    // Declared before the values and arguments that use its storage, so it is destroyed after
    // them; each case gets its own.
    Arena arena;
    json::Value params_data = json::Parse(c.params, "params", &arena);
    CountBudget budget;
    std::span<Argument> converted =
        ConvertParams(params_data, Dialect::kContract, &budget, &arena);
    // Has to start empty, as AppendReport adds to what the string holds, where WriteAnswer clears
    // it.
    std::string report;
    AppendReport(converted, &arena, &report);
    EXPECT_EQ(report, c.report);
  }
}

// The copy below stands where a native call would write through its pointer: after conversion has
// stored 1, before the report is made.
TEST(AnswerTest, ReadsWhatTheBoxHoldsNow) {
  Arena arena;
  json::Value params_data = json::Parse(
      R"([{"data_type": "short", "is_pointer": true, "value": 1, "is_in": false, "name": "s"}])",
      "params", &arena);
  CountBudget budget;
  std::span<Argument> converted =
      ConvertParams(params_data, Dialect::kContract, &budget, &arena);
  // The type matches the declared data_type, so the copy fills exactly the value's width. A
  // negative number also checks the sign: the same two bytes read as unsigned would give 65534.
  short written = -2;
  std::memcpy(converted[0].data, &written, sizeof written);
  std::string report;
  AppendReport(converted, &arena, &report);
  // A value of 1 here would mean the report came from the request instead of the box.
  EXPECT_EQ(report, R"([{"name": "s", "data_type": "short", "value": -2}])");
}

}  // namespace
