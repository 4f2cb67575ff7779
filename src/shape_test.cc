/*
 * Checks that structures described in JSON get the same layout as the compiler gives matching C++
 * types, that values convert into those bytes and back, and that faulty input raises the exact
 * message expected. Descriptions are parsed and turned into shapes by one helper, and the tests
 * then inspect the shape or pass it to ConvertInto and ReadValue. Everything parsed or built
 * shares one arena, so the pointers handed between the steps stay valid.
 */
#include "shape.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "error.h"
#include "json_reader.h"
#include "test_helpers.h"

namespace {

using namespace test_json;

// Made on first use and never deleted, so shapes and parsed values that point into it outlive
// every test, and no destructor runs at exit.
Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

// Passes no ShapeCache, so a structure is built in the arena on each call. Null comes back for a
// name of no type; other faults throw Error with "here" leading the message.
const Shape* ShapeFrom(const std::string& data_type) {
  return ShapeOf(json::Parse(data_type, "data_type", &TestArena()),
                 Place("here"), &TestArena());
}

// The same structures as this compiler lays them out.
struct Every {
  bool b;
  char c;
  unsigned char uc;
  short s;
  unsigned short us;
  int i;
  unsigned int ui;
  long l;
  unsigned long ul;
  long long ll;
  unsigned long long ull;
  float f;
  double d;
};

struct Inner {
  char a;
  double b;
};

// Mixes the cases that need padding. With a 4-byte int and a double aligned to 8, tag is at 0, in
// at 8, tail at 24, name at 36 and last at 42 (41 rounded up to even); the end at 44 is padded to
// 48.
struct Outer {
  char tag;
  Inner in;
  int tail[3];
  char name[5];
  short last;
};

// Its fields must come in the order of Every's members, since offsets are compared by index.
const std::string kEvery = EveryScalarKind();

// Must mirror Outer member for member; the third argument is the field's count, left out for a
// single value.
const std::string kOuter = Struct({
    FieldOf("tag", R"("char")"),
    FieldOf("in",
            Struct({FieldOf("a", R"("char")"), FieldOf("b", R"("double")")})),
    FieldOf("tail", R"("int")", 3),
    FieldOf("name", R"("char")", 5),
    FieldOf("last", R"("short")"),
});

// Sizes, alignments and offsets are the compiler's: libffi lays out what
// the description says.
TEST(ShapeTest, LaysOutAsTheCompilerDoes) {
  const Shape* every = ShapeFrom(kEvery);
  ASSERT_NE(every, nullptr);
  EXPECT_EQ(every->size, sizeof(Every));
  EXPECT_EQ(every->align, alignof(Every));
  const size_t every_offsets[] = {
      offsetof(Every, b),  offsetof(Every, c),   offsetof(Every, uc),
      offsetof(Every, s),  offsetof(Every, us),  offsetof(Every, i),
      offsetof(Every, ui), offsetof(Every, l),   offsetof(Every, ul),
      offsetof(Every, ll), offsetof(Every, ull), offsetof(Every, f),
      offsetof(Every, d)};
  // Asserted rather than expected, because the loop below indexes fields by the length of the
  // offset list.
  ASSERT_EQ(every->fields.size(), std::size(every_offsets));
  for (size_t i = 0; i < std::size(every_offsets); ++i) {
    EXPECT_EQ(every->fields[i].offset, every_offsets[i])
        << every->fields[i].name;
  }
  const Shape* outer = ShapeFrom(kOuter);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->size, sizeof(Outer));
  EXPECT_EQ(outer->align, alignof(Outer));
  const size_t outer_offsets[] = {offsetof(Outer, tag), offsetof(Outer, in),
                                  offsetof(Outer, tail), offsetof(Outer, name),
                                  offsetof(Outer, last)};
  ASSERT_EQ(outer->fields.size(), std::size(outer_offsets));
  for (size_t i = 0; i < std::size(outer_offsets); ++i) {
    EXPECT_EQ(outer->fields[i].offset, outer_offsets[i])
        << outer->fields[i].name;
  }
  // The nested structure counts as its two scalars and each array as its elements, 12 in all.
  EXPECT_EQ(outer->values, 1u + 2u + 3u + 5u + 1u);
}

// A value goes in field by field (missing fields zero) and comes back as an
// object of every field in declaration order.
TEST(ShapeTest, ValuesInAndOut) {
  const Shape* outer = ShapeFrom(kOuter);
  ASSERT_NE(outer, nullptr);
  Outer bytes;
  // ConvertInto leaves missing fields untouched, so they read as zero only because the buffer
  // starts that way.
  std::memset(&bytes, 0, sizeof bytes);
  // The keys are out of declaration order, in.a is missing and tail gives one value of three.
  ConvertInto(json::Parse(R"({"last": -2, "name": "h\u00e9", "tail": [7],
                              "in": {"b": 0.5}, "tag": 65})",
                          "value", &TestArena()),
              *outer, &bytes, Place("here"));
  EXPECT_EQ(bytes.tag, 'A');
  EXPECT_EQ(bytes.in.a, 0);
  EXPECT_EQ(bytes.in.b, 0.5);
  EXPECT_EQ(bytes.tail[0], 7);
  EXPECT_EQ(bytes.tail[2], 0);
  // U+00E9 takes two bytes in UTF-8, so the text fills four of the five bytes with its NUL.
  EXPECT_STREQ(bytes.name, "h\xc3\xa9");
  EXPECT_EQ(bytes.last, -2);
  // A lone char reads back as its number, a char array as text.
  EXPECT_EQ(json::ToText(ReadValue(&bytes, *outer, &TestArena())),
            R"({"tag": 65, "in": {"a": 0, "b": 0.5}, "tail": [7, 0, 0], )"
            R"("name": "h\u00e9", "last": -2})");
}

// Faults of the descriptions and values, each naming where it lies.
TEST(ShapeTest, RefusesFaultyStructures) {
  // Returns a string even when nothing is thrown, so a case that wrongly passes shows up as a
  // mismatch with the expected message.
  auto fault = [](const std::string& data_type, const std::string& value) {
    try {
      const Shape* shape = ShapeFrom(data_type);
      if (shape == nullptr) return std::string("not in the table");
      std::string bytes(shape->size, '\0');
      ConvertInto(json::Parse(value, "value", &TestArena()), *shape,
                  bytes.data(), Place("here"));
      return std::string("accepted");
    } catch (const Error& e) {
      return e.message();
    }
  };
  const std::string one_int = Struct({FieldOf("a", R"("int")")});
  // Rows with "{}" fail while the shape is built, since an empty object is itself a valid value.
  // The last five have sound shapes and fail in ConvertInto. The limit row holds 65536 + 1 values,
  // one too many.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{Struct({}), "{}"},
       "here: a struct needs an array of at least one field"},
      {{R"({"struct": 5})", "{}"},
       "here: a struct needs an array of at least one field"},
      {{R"({"struct": [5]})", "{}"},
       "here: a struct field must be an object with name and data_type"},
      {{R"({"struct": [{"data_type": "int"}]})", "{}"},
       "here: a struct field needs a name"},
      {{R"({"struct": [{"name": "", "data_type": "int"}]})", "{}"},
       "here: a struct field needs a name"},
      {{R"({"struct": [{"name": "a"}]})", "{}"},
       "here: struct field 'a' needs a data_type"},
      {{Struct({FieldOf("a", R"("int")"), FieldOf("a", R"("char")")}), "{}"},
       "here: two struct fields are named 'a'"},
      {{Struct({FieldOf("v", R"("void")")}), "{}"},
       "here: struct field 'v' cannot be void"},
      {{Struct({FieldOf("x", R"("time_t")")}), "{}"},
       "here: struct field 'x' has an unsupported type: time_t"},
      {{R"({"struct": [{"name": "x", "data_type": "int", "count": -1}]})",
        "{}"},
       "here: field 'x': count must be an integer from 1 to 1048576"},
      {{Struct({FieldOf("x", R"("char")", 65536), FieldOf("y", R"("char")")}),
        "{}"},
       "here: a struct holds at most 65536 values"},
      {{R"({"nothing": []})", "{}"},
       "here: data_type must be a type name, not an object"},
      {{one_int, R"({"b": 1})"}, "here: the struct has no field 'b'"},
      {{one_int, "[1]"},
       "here: a struct value must be an object keyed by field names, not "
       "[1]"},
      {{one_int, R"({"a": 1.5})"},
       "here: cannot convert 1.5 to int: an integer is required"},
      {{Struct({FieldOf("t", R"("char")", 2)}), R"({"t": "ab"})"},
       "here: the text needs 3 bytes with its NUL, more than the count of "
       "2"},
      {{Struct({FieldOf("t", R"("int")", 2)}), R"({"t": [1, 2, 3]})"},
       "here: 3 values do not fit a count of 2"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(fault(input.first, input.second), message) << input.first;
  }
}

}  // namespace
