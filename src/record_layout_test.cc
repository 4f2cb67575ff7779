#include "record_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "json_reader.h"
#include "shape_cache.h"

namespace {

Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

const Shape* ShapeFrom(const std::string& data_type) {
  return ShapeOf(json::Parse(data_type, "data_type", &TestArena()),
                 Place("here"), &TestArena());
}

// The record laid out again under `unnamed`, as the other platforms' C
// compilers lay it out: its size, alignment, and each field's bit offset.
std::string LaidOut(const std::string& data_type, const RecordRules& rules,
                    UnnamedBitFields unnamed) {
  const Shape* shape = ShapeFrom(data_type);
  std::vector<Field> fields(shape->fields.begin(), shape->fields.end());
  Shape record = *shape;
  LayOutRecord(fields, rules, &record, unnamed);
  std::string text =
      std::to_string(record.size) + "/" + std::to_string(record.align) + ":";
  for (const Field& field : fields) {
    text += " " + std::to_string(field.is_bit_field ? field.bit_offset
                                                    : 8 * field.offset);
  }
  return text;
}

// Unnamed bit fields weigh on a record's alignment on arm64 Linux alone;
// each platform's rule is applied wherever the program runs, as GCC and
// clang for those platforms lay these out.
TEST(RecordLayoutTest, UnnamedBitFieldsByPlatform) {
  struct Case {
    std::string fields;  // A struct's, between its brackets.
    size_t pack;
    std::string ignored;   // x86-64 and Apple's arm64.
    std::string aligning;  // arm64 elsewhere.
  };
  const std::string c = R"({"name": "c", "data_type": "char"})";
  const std::string d = R"({"name": "d", "data_type": "char"})";
  auto unnamed = [](const std::string& type, int bits) {
    return R"({"data_type": ")" + type + R"(", "bits": )" +
           std::to_string(bits) + "}";
  };
  const std::vector<Case> cases = {
      {c + ", " + unnamed("int", 0) + ", " + d, 0, "5/1: 0 32 32",
       "8/4: 0 32 32"},
      {c + ", " + unnamed("int", 4) + ", " + d, 0, "3/1: 0 8 16",
       "4/4: 0 8 16"},
      {c + ", " + unnamed("long long", 3) + ", " + d, 0, "3/1: 0 8 16",
       "8/8: 0 8 16"},
      // A zero width's alignment passes a pack's limit.
      {c + ", " + unnamed("int", 0) + ", " + d, 2, "5/1: 0 32 32",
       "8/4: 0 32 32"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fields);
    RecordRules rules;
    rules.pack = test.pack;
    std::string description = R"({"struct": [)" + test.fields + "]" +
                              (test.pack != 0 ? R"(, "pack": 2})" : "}");
    EXPECT_EQ(LaidOut(description, rules, UnnamedBitFields::kIgnored),
              test.ignored);
    EXPECT_EQ(LaidOut(description, rules, UnnamedBitFields::kAligning),
              test.aligning);
  }
}

// Where packing and alignments asked for meet on bit fields, the layout is
// GCC's: a pack's limit takes the place of the attribute for a bit field's
// type and caps an alignment asked for, and a field aligned on request
// still does not cross its type's unit. clang differs in the last three.
TEST(RecordLayoutTest, PackingOfBitFieldsIsGccs) {
  struct Case {
    std::string description;
    std::string gcc;  // size/align: each field's bit offset.
  };
  const std::string c = R"({"name": "c", "data_type": "char"}, )";
  const std::vector<Case> cases = {
      {R"({"struct": [{"name": "f", "data_type": "int", "bits": 9}], )"
       R"("packed": true})",
       "2/1: 0"},
      {R"({"struct": [{"name": "f", "data_type": "int", "bits": 9}], )"
       R"("pack": 8, "packed": true})",
       "4/4: 0"},
      {R"({"struct": [)" + c +
           R"({"name": "x", "data_type": "int", "bits": 30}], )"
           R"("pack": 8, "packed": true})",
       "8/4: 0 8"},
      {R"({"struct": [)" + c +
           R"({"name": "x", "data_type": "int", "bits": 3, "align": 8}], )"
           R"("pack": 2})",
       "4/2: 0 16"},  // clang: 2/2: 0 8
      {R"({"struct": [)" + c +
           R"({"name": "x", "data_type": "int", "bits": 3, "align": 8}, )"
           R"({"name": "y", "data_type": "int"}], "pack": 4})",
       "12/4: 0 32 64"},  // clang: 8/4: 0 8 32
      {R"({"struct": [{"name": "f", "data_type": "bool", "bits": 1}, )"
       R"({"name": "g", "data_type": "unsigned short", "bits": 15, )"
       R"("align": 1}]})",
       "4/2: 0 16"},  // clang: 4/2: 0 8
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    const Shape* shape = ShapeFrom(test.description);
    std::string laid_out =
        std::to_string(shape->size) + "/" + std::to_string(shape->align) + ":";
    for (const Field& field : shape->fields) {
      laid_out += " " + std::to_string(field.is_bit_field ? field.bit_offset
                                                          : 8 * field.offset);
    }
    EXPECT_EQ(laid_out, test.gcc);
  }
}

// A bit field's bits are written alone, the bits around them kept, and
// read back sign-extended for a signed type.
TEST(RecordLayoutTest, BitFieldsReadAndWriteTheirBitsAlone) {
  const Shape* shape =
      ShapeFrom(R"({"struct": [{"name": "a", "data_type": "int", "bits": 3}, )"
                R"({"name": "b", "data_type": "unsigned int", "bits": 13}, )"
                R"({"name": "c", "data_type": "long long", "bits": 64}]})");
  ASSERT_EQ(shape->size, 16u);
  unsigned char bytes[16];
  std::memset(bytes, 0xff, sizeof bytes);
  const Field& a = shape->fields[0];
  const Field& b = shape->fields[1];
  const Field& c = shape->fields[2];
  WriteBitField(bytes, a, 0b010);
  EXPECT_EQ(bytes[0], 0b11111010);
  EXPECT_EQ(ReadBitField(bytes, a), 2u);
  EXPECT_EQ(ReadBitField(bytes, b), 8191u);  // Untouched: all ones.
  WriteBitField(bytes, a, static_cast<uint64_t>(-4));
  EXPECT_EQ(static_cast<int64_t>(ReadBitField(bytes, a)), -4);
  WriteBitField(bytes, b, 0);
  EXPECT_EQ(bytes[0], 0b00000100);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0xff);  // Padding before c, untouched.
  WriteBitField(bytes, c, 0x8000000000000001);
  EXPECT_EQ(ReadBitField(bytes, c), 0x8000000000000001u);
  EXPECT_EQ(c.bit_offset, 64u);
}

}  // namespace
