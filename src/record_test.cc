#include "record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "json_reader.h"
#include "json_writer.h"
#include "values.h"

namespace {

Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

json::Value Parse(const std::string& text) {
  return json::Parse(text, "test", &TestArena());
}

// The message of the fault that building `data_type` finds, or "".
std::string FaultOf(const std::string& data_type) {
  try {
    BuildRecord(Parse(data_type), Place("here"), &TestArena(), nullptr);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// What a record's description may not say, each refused with its place.
TEST(RecordTest, FaultsOfADescription) {
  const std::string a = R"({"name": "a", "data_type": "int"})";
  struct Case {
    std::string data_type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"struct": [)" + a + R"(], "union": [)" + a + "]}",
       "here: a record is a struct or a union, not both"},
      {R"({"struct": [)" + a + R"(], "pack": 3})",
       "here: pack must be a power of two from 1 to 4096"},
      {R"({"struct": [)" + a + R"(], "align": 8192})",
       "here: align must be a power of two from 1 to 4096"},
      {R"({"struct": [)" + a + R"(], "packed": 1})",
       "here: packed must be true or false"},
      {R"({"struct": [)" + a + R"(], "pak": 1})",
       R"(here: data_type: unknown member "pak" (did you mean "pack"?))"},
      {R"({"union": []})",
       "here: a union needs an array of at least one field"},
      {R"({"struct": [{"name": "a", "data_type": "int", "align": 0}]})",
       "here: align of 'a' must be a power of two from 1 to 4096"},
      // Bit fields: integers of 64 bits at most, one value, within their
      // type's width (a _Bool's is one bit), named unless of width 0.
      {R"({"struct": [{"name": "x", "data_type": "double", "bits": 3}]})",
       "here: bit field 'x' needs an integer type of at most 64 bits"},
      {R"({"struct": [{"name": "x", "data_type": "__int128", "bits": 3}]})",
       "here: bit field 'x' needs an integer type of at most 64 bits"},
      {R"({"struct": [{"name": "x", "data_type": "int", "bits": 3, )"
       R"("count": 2}]})",
       "here: bit field 'x' cannot be an array"},
      {R"({"struct": [{"name": "x", "data_type": "int", "bits": 33}]})",
       "here: bits of 'x' must be an integer from 0 to 32"},
      {R"({"struct": [{"name": "x", "data_type": "bool", "bits": 2}]})",
       "here: bits of 'x' must be an integer from 0 to 1"},
      {R"({"struct": [{"name": "x", "data_type": "int", "bits": 0}]})",
       "here: a bit field of width 0 has no name: 'x'"},
      {R"({"struct": [)" + a +
           R"(, {"data_type": "int", "bits": 0, "align": 8}]})",
       "here: a bit field of width 0 takes no align"},
      {R"({"struct": [{"data_type": "int", "bits": 3}]})",
       "here: a struct needs a field with a name"},
      {R"({"struct": [)" + a +
           R"(, {"name": "a", "data_type": "int", "bits": 2}]})",
       "here: two struct fields are named 'a'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FaultOf(c.data_type), c.message) << c.data_type;
  }
}

// A bit field takes an integer within its width (a plain field of the type
// would wrap), a union one field at most, and neither an unnamed field.
TEST(RecordTest, ValuesOfBitFieldsAndUnions) {
  const Shape* bits = BuildRecord(
      Parse(R"({"struct": [{"name": "s", "data_type": "int", "bits": 3}, )"
            R"({"data_type": "int", "bits": 2}, )"
            R"({"name": "u", "data_type": "unsigned char", "bits": 3}, )"
            R"({"name": "b", "data_type": "bool", "bits": 1}]})"),
      Place("here"), &TestArena(), nullptr);
  const Shape* either =
      BuildRecord(Parse(R"({"union": [{"name": "i", "data_type": "int"}, )"
                        R"({"name": "f", "data_type": "float"}]})"),
                  Place("here"), &TestArena(), nullptr);
  struct Case {
    const Shape* shape;
    std::string value;
    std::string read_back;  // Empty: refused with `message`.
    std::string message = "";
  };
  const std::vector<Case> cases = {
      {bits, R"({"s": -4, "u": 7, "b": true})",
       R"({"s": -4, "u": 7, "b": true})"},
      {bits, R"({"s": 3, "u": 0, "b": 1})", R"({"s": 3, "u": 0, "b": true})"},
      {bits, R"({"s": 4})", "",
       "here: bit field 's' of 3 signed bits cannot hold 4"},
      {bits, R"({"s": -5})", "",
       "here: bit field 's' of 3 signed bits cannot hold -5"},
      {bits, R"({"u": 8})", "",
       "here: bit field 'u' of 3 unsigned bits cannot hold 8"},
      {bits, R"({"u": -1})", "",
       "here: bit field 'u' of 3 unsigned bits cannot hold -1"},
      {bits, R"({"": 1})", "", "here: the struct has no field ''"},
      {either, R"({"f": 1.5})", R"({"i": 1069547520, "f": 1.5})"},
      {either, "{}", R"({"i": 0, "f": 0.0})"},
      {either, R"({"i": 1, "f": 2})", "",
       "here: a union value sets one of its fields, not 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<unsigned char> bytes(c.shape->size, 0);
    try {
      ConvertStructInto(Parse(c.value), *c.shape, bytes.data(), Place("here"));
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(json::ToText(ReadValue(bytes.data(), *c.shape, &TestArena())),
                c.read_back);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
