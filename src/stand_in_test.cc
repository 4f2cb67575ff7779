#include "stand_in.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "error.h"
#include "json_reader.h"
#include "record_layout.h"
#include "shape_cache.h"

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
    size_t natural_align = 0;  // Its fields' alignment; 0: its own.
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
      // Padding alone past an alignment asked for: no register; arm64
      // passes it at its fields' alignment.
      {R"({"struct": [{"name": "a", "data_type": "float"}], "align": 16})",
       "16/16: double", "16/4: u64 u64", 4},
      // x87's long double (where long double is x87's): with a long over
      // its lower half, in memory (its upper half without the lower); with
      // longs over both, in integer registers; alone, returned in an x87
      // register as a structure of one long double is. arm64: no floating
      // aggregate with a long in it, passed at 16.
      {R"({"union": [{"name": "x", "data_type": "long double"}, )"
       R"({"name": "l", "data_type": "long"}]})",
       LDBL_MANT_DIG == 64 ? "16/16: memory" : "",
       sizeof(long double) == 16 ? "16/16: u64 u64" : "8/8: u64"},
      {R"({"union": [{"name": "x", "data_type": "long double"}, )"
       R"({"name": "l", "data_type": "long", "count": 2}]})",
       LDBL_MANT_DIG == 64 ? "16/16: u64 u64" : "",
       sizeof(long double) == 16 ? "16/16: u64 u64" : "16/8: u64 u64"},
      {R"({"union": [{"name": "x", "data_type": "long double"}]})",
       LDBL_MANT_DIG == 64 ? "16/16: long double" : "",
       sizeof(long double) == 16 ? "16/16: long double" : "8/8: double"},
      // A union whose inner union goes to memory on its own (an integer
      // over x87's lower half alone): in memory too, as GCC and clang
      // class the inner record before the outer one's 128-bit integer.
      {R"({"union": [{"name": "i", "data_type": "__int128"}, {"name": "u", )"
       R"("data_type": {"union": [{"name": "c", "data_type": )"
       R"("signed char"}, {"name": "ld", "data_type": "long double"}]}}]})",
       LDBL_MANT_DIG == 64 ? "16/16: memory" : "", "16/16: u64 u64"},
      // A record off its alignment inside a packed one: memory, its bit
      // fields too.
      {R"({"struct": [{"name": "c", "data_type": "char", "count": 3}, )"
       R"({"name": "u", "data_type": {"union": [{"name": "f", "data_type": )"
       R"("unsigned int", "bits": 32}]}}], "packed": true})",
       "7/1: memory", "7/1: u64"},
      // A bit field of a machine integer's width at a multiple of it is
      // that integer, off its alignment when its record is; packed, one
      // wider than a byte stays bits.
      {R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "s", )"
       R"("data_type": {"struct": [{"name": "a", "data_type": "short", )"
       R"("bits": 16}, {"name": "b", "data_type": "char"}]}}], )"
       R"("packed": true})",
       "5/1: memory", "5/1: u64"},
      {R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "s", )"
       R"("data_type": {"struct": [{"name": "y", "data_type": "char", )"
       R"("count": 2}, {"name": "x", "data_type": "short", "bits": 16}], )"
       R"("packed": true}}], "packed": true})",
       "5/1: u64", "5/1: u64"},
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
    size_t natural = c.natural_align != 0 ? c.natural_align : shape->align;
    if (!c.system_v.empty()) {
      EXPECT_EQ(Summary(StandInType(*shape, natural, &TestArena(),
                                    Convention::kSystemV)),
                c.system_v);
    }
    EXPECT_EQ(
        Summary(StandInType(*shape, natural, &TestArena(), Convention::kArm64)),
        c.arm64);
  }
}

// Where GCC and clang pass records otherwise, each compiler's way: a
// union's bit field as a value of the narrowest machine integer holding
// it (GCC) or its bits (clang), an unnamed bit field as an integer (GCC) or
// nothing (clang), a bit field of a machine integer's width as that
// integer (GCC), an array by its first element (GCC) or each (clang), a
// record of bit fields off its alignment in registers
// (GCC) or memory (clang), and a
// structure's zero-width bit field skipped in an arm64 floating aggregate
// (GCC) or making it none (clang).
TEST(StandInTest, EachCompilersWayWhereTheyDiffer) {
  struct Case {
    std::string data_type;
    std::string system_v_gcc, system_v_clang;
    std::string arm64_gcc, arm64_clang;
  };
  const bool x87 = LDBL_MANT_DIG == 64;
  // Where unnamed bit fields weigh on alignment (arm64 Linux), the record
  // of `long : 64` is laid out otherwise.
  const bool unnamed_ignored =
      kNativeUnnamedBitFields == UnnamedBitFields::kIgnored;
  const std::vector<Case> cases = {
      {R"({"union": [{"name": "x", "data_type": "long double"}, )"
       R"({"data_type": "unsigned int", "bits": 0}]})",
       x87 ? "16/16: memory" : "", x87 ? "16/16: long double" : "", "", ""},
      {R"({"struct": [{"name": "f", "data_type": "float"}, )"
       R"({"data_type": "int", "bits": 8}]})",
       "8/4: u64", "8/4: double", "8/4: u64", "8/4: u64"},
      {R"({"struct": [{"name": "c", "data_type": "char", "count": 3}, )"
       R"({"name": "s", "data_type": {"struct": [{"name": "a", "data_type": )"
       R"("unsigned int", "bits": 4}, {"name": "b", "data_type": )"
       R"("unsigned int", "bits": 4}]}}], "packed": true})",
       "7/1: u64", "7/1: memory", "7/1: u64", "7/1: u64"},
      {R"({"struct": [{"name": "a", "data_type": "float"}, )"
       R"({"data_type": "int", "bits": 0}, {"name": "b", "data_type": )"
       R"("float"}]})",
       "8/4: double", "8/4: double", "8/4: float float", "8/4: u64"},
      {R"({"union": [{"name": "a", "data_type": "float"}, )"
       R"({"data_type": "int", "bits": 0}]})",
       "4/4: u32", "4/4: float", "4/4: u32", "4/4: u32"},
      // GCC: a union's bit field of 3 bits is a byte, in place at byte 1,
      // and the upper eightbyte is padding alone; clang: off the union's
      // alignment.
      {R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "u", )"
       R"("data_type": {"union": [{"name": "x", "data_type": "long", )"
       R"("bits": 3}]}}], "packed": true})",
       "9/1: u64", "9/1: memory", "9/1: u64 u8", "9/1: u64 u8"},
      // GCC: a union's bit field of 20 bits is a 4-byte integer, in place
      // at byte 4, and the upper eightbyte is padding alone.
      {R"({"struct": [{"name": "c", "data_type": "char", "count": 4}, )"
       R"({"name": "u", "data_type": {"union": [{"name": "x", "data_type": )"
       R"("long", "bits": 20}]}}], "packed": true})",
       "12/1: u64", "12/1: memory", "12/1: u64 u32", "12/1: u64 u32"},
      // GCC: an array by its first element, so that the second's float,
      // at byte 5, is not off its alignment; clang: it is.
      {R"({"struct": [{"name": "b", "data_type": {"struct": [{"name": "a", )"
       R"("data_type": "float"}, {"name": "b", "data_type": "bool"}], )"
       R"("packed": true}, "count": 2}]})",
       "10/1: u64 u16", "10/1: memory", "10/1: u64 u16", "10/1: u64 u16"},
      // GCC: an unnamed `long : 64` is a long, off its alignment at byte 1;
      // clang skips it.
      {R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "s", )"
       R"("data_type": {"struct": [{"data_type": "long", "bits": 64}, )"
       R"({"name": "x", "data_type": "char"}]}}]})",
       unnamed_ignored ? "10/1: memory" : "", "10/1: u64 u16",
       unnamed_ignored ? "10/1: u64 u16" : "", "10/1: u64 u16"},
      // GCC: under #pragma pack (unlike packed) a 16-bit field at bit 16
      // is a short, off its alignment at byte 3.
      {R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "s", )"
       R"("data_type": {"struct": [{"name": "y", "data_type": "char", )"
       R"("count": 2}, {"name": "x", "data_type": "short", "bits": 16}], )"
       R"("pack": 1}}], "packed": true})",
       "5/1: memory", "5/1: u64", "5/1: u64", "5/1: u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_type);
    const Shape* shape =
        ShapeOf(json::Parse(c.data_type, "data_type", &TestArena()),
                Place("here"), &TestArena());
    ASSERT_NE(shape, nullptr);
    auto stand_in = [&](Convention convention, Compiler compiler) {
      return Summary(StandInType(*shape, shape->align, &TestArena(), convention,
                                 compiler));
    };
    if (!c.system_v_gcc.empty()) {
      EXPECT_EQ(stand_in(Convention::kSystemV, Compiler::kGcc), c.system_v_gcc);
      EXPECT_EQ(stand_in(Convention::kSystemV, Compiler::kClang),
                c.system_v_clang);
    }
    if (!c.arm64_gcc.empty()) {
      EXPECT_EQ(stand_in(Convention::kArm64, Compiler::kGcc), c.arm64_gcc);
      EXPECT_EQ(stand_in(Convention::kArm64, Compiler::kClang), c.arm64_clang);
    }
  }
}

}  // namespace
