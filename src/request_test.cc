/*
 * Parses a literal parameter list, converts it with ConvertParams and reads the argument memory
 * back, without opening a library or calling a function.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error.h"
#include "json_reader.h"

namespace {

// Each kind of converted argument, from the parameter objects alone.
TEST(RequestTest, ConvertsEachParameterToItsKind) {
  // Declared first so that it outlives the parsed values and the arguments, which live in it.
  Arena arena;
  json::Value params = json::Parse(
      R"([{"data_type": "short", "is_pointer": false, "value": -2},
          {"data_type": "double", "is_pointer": true, "value": 0.5},
          {"data_type": "char", "is_pointer": false, "value": 42},
          {"data_type": "int", "is_pointer": true, "count": 3, "value": [7]}])",
      "params", &arena);
  CountBudget budget;
  std::span<Argument> arguments =
      ConvertParams(params, Dialect::kContract, &budget, &arena);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0].kind, Argument::Kind::kValue);
  short s;
  std::memcpy(&s, arguments[0].data, sizeof s);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(arguments[1].kind, Argument::Kind::kBox);
  EXPECT_EQ(*static_cast<double*>(arguments[1].data), 0.5);
  // A char given as a number becomes its decimal text, not the character with code 42.
  EXPECT_EQ(arguments[2].kind, Argument::Kind::kText);
  EXPECT_STREQ(static_cast<char*>(arguments[2].data), "42");
  EXPECT_EQ(arguments[3].kind, Argument::Kind::kBox);
  const int* elements = static_cast<int*>(arguments[3].data);
  EXPECT_EQ(elements[0], 7);
  // One value was given for a count of three, and the last element is still zero.
  EXPECT_EQ(elements[2], 0);
}

}  // namespace
