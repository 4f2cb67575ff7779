/*
 * Checks how JSON type descriptions become shapes and how values pass through them, with the
 * compiler's own layout as the yardstick. ShapeFrom parses a description and asks ShapeOf for its
 * shape; ConvertInto then writes a JSON value into raw bytes, and ReadValue with ToText turns the
 * bytes back into text. The C++ structs and the descriptions are written separately and compared
 * by field index, so a change to one needs the same change in the other. Faulty input is checked
 * through the exact text of the Error thrown.
 */
#include "shape.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "error.h"
#include "json_reader.h"
#include "json_writer.h"
#include "shape_cache.h"
#include "test_helpers.h"
#include "values.h"

namespace {

using namespace test_json;

// Allocated on the first call and never deleted, so shapes and parsed values placed in it by one
// test stay valid until the process ends, whatever order the tests run in.
Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

// The place "here" is what puts the prefix "here: " on the messages expected further down. The
// result may be null, so callers test it before reading through it.
const Shape* ShapeFrom(const std::string& data_type) {
  return ShapeOf(json::Parse(data_type, "data_type", &TestArena()),
                 Place("here"), &TestArena());
}

// The same structures as this compiler lays them out.
struct Every {
  // Narrow members come before wider ones so that padding matters. With 8-byte longs, uc lies at
  // 2, s skips to 4, f lies at 48 and d skips to 56, which gives a size of 64.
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

// The double forces padding after the single char: with 8-byte alignment b lies at 8 and the size
// is 16.
struct Inner {
  char a;
  double b;
};

// Covers a nested record, arrays and padding at the end. With an 8-byte aligned double, in lies at
// 8, tail at 24, name at 36 and last at 42, as 41 is odd; the size is then rounded up from 44 to
// 48.
struct Outer {
  char tag;
  Inner in;
  int tail[3];
  char name[5];
  short last;
};

// The fields must come in the order of the members of Every, since the layout test pairs them by
// index.
const std::string kEvery = EveryScalarKind();

// Describes Outer member by member. The third argument of FieldOf is the array count, and a nested
// Struct serves as the data type of a field.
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
  // Listed in declaration order, because entry i is compared with fields[i].
  const size_t every_offsets[] = {
      offsetof(Every, b),  offsetof(Every, c),   offsetof(Every, uc),
      offsetof(Every, s),  offsetof(Every, us),  offsetof(Every, i),
      offsetof(Every, ui), offsetof(Every, l),   offsetof(Every, ul),
      offsetof(Every, ll), offsetof(Every, ull), offsetof(Every, f),
      offsetof(Every, d)};
  // An ASSERT rather than an EXPECT: the loop below indexes fields by the length of the table, so
  // a shorter list would be read past its end.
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
  // Counts single values, not fields: tag gives 1, the two members of in give 2, tail 3, name 5
  // and last 1, so 12 in all. An array counts once per element.
  EXPECT_EQ(outer->values, 1u + 2u + 3u + 5u + 1u);
}

// A value goes in field by field (missing fields zero) and comes back as an
// object of every field in declaration order.
TEST(ShapeTest, ValuesInAndOut) {
  const Shape* outer = ShapeFrom(kOuter);
  ASSERT_NE(outer, nullptr);
  Outer bytes;
  // Every byte starts at zero, so the checks on in.a and tail[2], which the value leaves out,
  // cannot see leftover stack contents.
  std::memset(&bytes, 0, sizeof bytes);
  // The keys come in the reverse of declaration order, which shows that fields are matched by name
  // and not by position.
  ConvertInto(json::Parse(R"({"last": -2, "name": "h\u00e9", "tail": [7],
                              "in": {"b": 0.5}, "tag": 65})",
                          "value", &TestArena()),
              *outer, &bytes, Place("here"));
  EXPECT_EQ(bytes.tag, 'A');
  EXPECT_EQ(bytes.in.a, 0);
  EXPECT_EQ(bytes.in.b, 0.5);
  EXPECT_EQ(bytes.tail[0], 7);
  EXPECT_EQ(bytes.tail[2], 0);
  EXPECT_STREQ(bytes.name, "h\xc3\xa9");
  EXPECT_EQ(bytes.last, -2);
  // A single char reads back as a number, 65, while an array of char reads back as text. The
  // elements and members that were left out appear as 0.
  EXPECT_EQ(json::ToText(ReadValue(&bytes, *outer, &TestArena())),
            R"({"tag": 65, "in": {"a": 0, "b": 0.5}, "tail": [7, 0, 0], )"
            R"("name": "h\u00e9", "last": -2})");
}

// Anonymous members and a flexible array, as C lays them out: the
// members' fields are read and written as the outer record's own.
struct Tagged {
  char kind;
  union {
    long l;
    // __extension__ keeps the compiler from warning in pedantic mode about an anonymous struct,
    // which standard C++ lacks.
    __extension__ struct {
      short a;
      // Three bits hold 0 to 7, so the 5 used below fits.
      unsigned b : 3;
    };
  };
  int after;
  __extension__ double tail[];
};

TEST(ShapeTest, AnonymousMembersAndFlexibleArrays) {
  const Shape* tagged = ShapeFrom(
      R"({"struct": [{"name": "kind", "data_type": "char"}, {"data_type": )"
      R"({"union": [{"name": "l", "data_type": "long"}, {"data_type": )"
      R"({"struct": [{"name": "a", "data_type": "short"}, {"name": "b", )"
      R"("data_type": "unsigned int", "bits": 3}]}}]}}, {"name": "after", )"
      R"("data_type": "int"}, {"name": "tail", "data_type": "double", )"
      R"("count": 0}]})");
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(tagged->size, sizeof(Tagged));
  EXPECT_EQ(tagged->align, alignof(Tagged));
  // The anonymous union takes one slot of its own at index 1, so after is at index 2 and tail at
  // 3, although the names inside the union are used as if they were the outer record's.
  EXPECT_EQ(tagged->fields[2].offset, offsetof(Tagged, after));
  EXPECT_EQ(tagged->fields[3].offset, offsetof(Tagged, tail));
  Tagged bytes;
  std::memset(&bytes, 0, sizeof bytes);
  // Setting both a and b is accepted because they belong to the same anonymous struct, a single
  // member of the union.
  ConvertInto(json::Parse(R"({"kind": 1, "a": -3, "b": 5, "after": 9})",
                          "value", &TestArena()),
              *tagged, &bytes, Place("here"));
  EXPECT_EQ(bytes.kind, 1);
  EXPECT_EQ(bytes.a, -3);
  EXPECT_EQ(bytes.b, 5u);
  EXPECT_EQ(bytes.after, 9);
  // Reading back a union gives all its members over the same bytes, so l appears although it was
  // never set. Its number depends on byte order and bit field layout, hence it is taken from
  // bytes.l. The flexible array has no elements to show.
  EXPECT_EQ(json::ToText(ReadValue(&bytes, *tagged, &TestArena())),
            R"({"kind": 1, "l": )" + std::to_string(bytes.l) +
                R"(, "a": -3, "b": 5, "after": 9, "tail": []})");
  // A union's value sets one field, or fields of one anonymous member.
  const Shape* either = ShapeFrom(
      R"({"union": [{"name": "l", "data_type": "long"}, {"data_type": )"
      R"({"struct": [{"name": "x", "data_type": "int"}, {"name": "y", )"
      R"("data_type": "int"}]}}]})");
  ASSERT_NE(either, nullptr);
  // Stands in for the anonymous struct of two ints: x falls on pair[0] and y on pair[1].
  int pair[2] = {0, 0};
  ConvertInto(json::Parse(R"({"y": 4, "x": 3})", "value", &TestArena()),
              *either, pair, Place("here"));
  EXPECT_EQ(pair[0], 3);
  EXPECT_EQ(pair[1], 4);
}

// Faults of the descriptions and values, each naming where it lies.
TEST(ShapeTest, RefusesFaultyStructures) {
  // Takes a description and a value through both steps and returns the message of the Error either
  // one throws. The two fixed texts stand for a null shape and for success; neither equals an
  // expected message, so a case that is wrongly accepted fails its comparison.
  auto fault = [](const std::string& data_type, const std::string& value) {
    try {
      const Shape* shape = ShapeFrom(data_type);
      if (shape == nullptr) return std::string("not in the table");
      // Exactly the size of the shape, which leaves no room for elements of a flexible array.
      std::string bytes(shape->size, '\0');
      ConvertInto(json::Parse(value, "value", &TestArena()), *shape,
                  bytes.data(), Place("here"));
      return std::string("accepted");
    } catch (const Error& e) {
      return e.message();
    }
  };
  // A sound description, shared by cases where only the value is at fault.
  const std::string one_int = Struct({FieldOf("a", R"("int")")});
  // Each entry is a description and a value, then the message expected. Limits are tested just
  // past their edge: 65536 chars and one more make 65537 values, and "ab" needs 3 bytes where the
  // count is 2.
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
       "here: field 'x': count must be an integer from 0 to 1048576"},
      // A count of 0 is a flexible array: the last field of a struct.
      {{R"({"struct": [{"name": "x", "data_type": "int", "count": 0}, )"
        R"({"name": "y", "data_type": "int"}]})",
        "{}"},
       "here: a count of 0 is a flexible array, the last field of a struct"},
      {{R"({"union": [{"name": "x", "data_type": "int", "count": 0}]})", "{}"},
       "here: a count of 0 is a flexible array, the last field of a struct"},
      {{R"({"struct": [{"name": "n", "data_type": "int"}, {"name": "x", )"
        R"("data_type": "int", "count": 0}]})",
        R"({"x": [1]})"},
       "here: 1 values do not fit a count of 0"},
      // An unnamed field is a bit field or an anonymous member, a record
      // whose names are the outer one's.
      {{R"({"struct": [{"data_type": "int"}]})", "{}"},
       "here: a struct field needs a name"},
      {{R"({"struct": [{"data_type": {"struct": [{"name": "a", )"
        R"("data_type": "int"}]}, "count": 2}]})",
        "{}"},
       "here: a struct field needs a name"},
      {{R"({"struct": [{"name": "a", "data_type": "int"}, {"data_type": )"
        R"({"union": [{"name": "a", "data_type": "long"}]}}]})",
        "{}"},
       "here: two struct fields are named 'a'"},
      {{R"({"struct": [{"data_type": {"union": [{"name": "a", )"
        R"("data_type": "long"}]}}]})",
        R"({"": 1})"},
       "here: the struct has no field ''"},
      {{R"({"union": [{"name": "l", "data_type": "long"}, {"data_type": )"
        R"({"struct": [{"name": "a", "data_type": "int"}, {"name": "b", )"
        R"("data_type": "int"}]}}]})",
        R"({"a": 1, "l": 2})"},
       "here: a union value sets one of its fields, not 2"},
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
    // Streams the description, as the message alone may be shared by several cases. EXPECT lets
    // the remaining cases run after a failure.
    EXPECT_EQ(fault(input.first, input.second), message) << input.first;
  }
}

}  // namespace
