#include "stand_in.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "error.h"
#include "json_reader.h"

namespace {

Arena& TestArena() {
  static Arena* arena = new Arena;
  return *arena;
}

// A stand-in's size, alignment and elements: "memory" for one that libffi
// passes in memory, else its elements' libffi types.
std::string Summary(const ffi_type* type) {
  std::string text =
      std::to_string(type->size) + "/" + std::to_string(type->alignment) + ":";
  for (ffi_type** element = type->elements; *element != nullptr; ++element) {
    const ffi_type* e = *element;
    text += e->size > 32                 ? " memory"
            : e == &ffi_type_float       ? " float"
            : e == &ffi_type_double      ? " double"
            : e == &ffi_type_longdouble  ? " long double"
            : e->type == FFI_TYPE_UINT64 ? " u64"
            : e->type == FFI_TYPE_UINT32 ? " u32"
            : e->type == FFI_TYPE_UINT16 ? " u16"
            : e->type == FFI_TYPE_UINT8  ? " u8"
                                         : " ?";
  }
  return text;
}

// The stand-ins of records under each convention, as its C compilers pass
// those records: the x86-64 eightbyte classes, arm64's floating aggregates.
TEST(StandInTest, RecordsStandInAsTheConventionsPassThem) {
  struct Case {
    std::string data_type;
    std::string system_v;
    std::string arm64;
  };
  const std::vector<Case> cases = {
      // Floats alone: one vector eightbyte; on arm64 two float members.
      {R"({"union": [{"name": "a", "data_type": "float"}, )"
       R"({"name": "b", "data_type": "float", "count": 2}]})",
       "8/4: double", "8/4: float float"},
      // An int in the first eightbyte makes it an integer one.
      {R"({"union": [{"name": "f", "data_type": "float", "count": 3}, )"
       R"({"name": "i", "data_type": "int"}]})",
       "12/4: u64 float", "12/4: u64 u32"},
      // A field off its alignment: memory on x86-64, words on arm64.
      {R"({"struct": [{"name": "c", "data_type": "char"}, )"
       R"({"name": "i", "data_type": "int"}], "packed": true})",
       "5/1: memory", "5/1: u64"},
      // Bit fields are integers wherever they lie.
      {R"({"struct": [{"name": "f", "data_type": "float"}, )"
       R"({"name": "a", "data_type": "int", "bits": 10}]})",
       "8/4: u64", "8/4: u64"},
      // Padding alone past an alignment asked for: no register.
      {R"({"struct": [{"name": "a", "data_type": "float"}], "align": 16})",
       "16/16: double", "16/16: u64 u64"},
      // A union of a long double: memory on x86-64 (its x87 class), not a
      // floating aggregate on arm64 (a long with it).
      {R"({"union": [{"name": "x", "data_type": "long double"}, )"
       R"({"name": "l", "data_type": "long"}]})",
       // (x86-64's classes hold only where long double is x87's.)
       LDBL_MANT_DIG == 64 ? "16/16: memory" : "",
       sizeof(long double) == 16 ? "16/16: u64 u64" : "8/8: u64"},
      // Larger than 16 bytes: memory; on arm64 by reference, as words.
      {R"({"union": [{"name": "b", "data_type": "char", "count": 17}]})",
       "17/1: memory", "17/1: u64 u64 u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_type);
    const Shape* shape =
        ShapeOf(json::Parse(c.data_type, "data_type", &TestArena()),
                Place("here"), &TestArena());
    ASSERT_NE(shape, nullptr);
    if (!c.system_v.empty()) {
      EXPECT_EQ(
          Summary(StandInType(*shape, &TestArena(), Convention::kSystemV)),
          c.system_v);
    }
    EXPECT_EQ(Summary(StandInType(*shape, &TestArena(), Convention::kArm64)),
              c.arm64);
  }
}

}  // namespace
