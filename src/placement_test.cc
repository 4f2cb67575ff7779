/*
 * Checks what PlaceStructures and PlaceParameters hand to libffi, by writing the placed types as a
 * short string and comparing it with one worked out by hand. Types builds the structure
 * descriptions, Call gives each argument recognisable bytes and turns them into FfiArguments, and
 * Words writes the string. The tests then walk the placed values beside the given ones to see that
 * each still reads the right bytes. The convention is named in every call, so the results do not
 * rest on the host's own. Placed arguments may point into the Call and the Arena, so both must
 * live until the checks are done.
 */
#include "placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Structure types that libffi has laid out, kept for the test's length.
class Types {
 public:
  ffi_type* Struct(std::vector<ffi_type*> elements) {
    // libffi reads a structure's elements up to a null, so the list is ended here and callers pass
    // only the elements.
    elements.push_back(nullptr);
    element_lists_.push_back(elements);
    // The description points at the list kept in the deque, not at the parameter, which is gone on
    // return. Size and alignment start at zero and are filled in by the layout below.
    types_.push_back(
        ffi_type{0, 0, FFI_TYPE_STRUCT, element_lists_.back().data()});
    // Wanted for the size and alignment it writes into the type; the null says that the field
    // offsets are not needed. Call::Add relies on that size.
    ffi_get_struct_offsets(FFI_DEFAULT_ABI, &types_.back(), nullptr);
    return &types_.back();
  }

 private:
  // Deques, as push_back on one leaves the elements already there where they are: earlier types
  // are pointed to by tests and by the structures that nest them.
  std::deque<std::vector<ffi_type*>> element_lists_;
  std::deque<ffi_type> types_;
};

// A call's arguments, each with room for its value.
struct Call {
  std::vector<ffi_type*> types;
  std::vector<std::vector<unsigned char>> values;
  // Filled by Arguments, once no more values are to be added.
  std::vector<void*> addresses;
  unsigned fixed = ~0u;  // All fixed unless set.

  void Add(ffi_type* type) {
    types.push_back(type);
    // The type must have been laid out already, as its size decides how many bytes the value gets.
    std::vector<unsigned char> bytes(type->size);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Byte i of argument n is 16n + i + 1: the third argument's bytes start at 33. Bytes taken
      // from a wrong argument or offset so differ, and in these short calls none is zero, which
      // tells them from zero fill.
      bytes[i] = static_cast<unsigned char>(values.size() * 16 + i + 1);
    }
    values.push_back(bytes);
  }
  // To be called once, after the last Add: it appends to `types` and `addresses`, and the result
  // points into both, so a later change to either could leave it dangling.
  FfiArguments Arguments() {
    types.push_back(nullptr);
    for (auto& v : values) addresses.push_back(v.data());
    FfiArguments out;
    out.types = types.data();
    out.values = addresses.data();
    // Counted from `values`, as `types` now has the closing null as well.
    out.count = static_cast<unsigned>(values.size());
    out.fixed = fixed == ~0u ? out.count : fixed;
    return out;
  }
};

// The placed types in short: "l" a 64-bit integer, "d" a double, "s" a
// structure, "p" a pointer, "i" an int; "|" where the variadic ones begin.
std::string Words(const FfiArguments& placed) {
  std::string words;
  for (unsigned i = 0; i < placed.count; ++i) {
    // No bar appears when all are fixed, since `fixed` then equals `count` and is never reached.
    if (i == placed.fixed) words += "|";
    ffi_type* t = placed.types[i];
    // Scalars are told by the address of libffi's own description, so a type of the same size but
    // another description, such as a float, comes out as "?".
    words += t == &ffi_type_uint64        ? "l"
             : t == &ffi_type_double      ? "d"
             : t == &ffi_type_pointer     ? "p"
             : t == &ffi_type_sint        ? "i"
             : t->type == FFI_TYPE_STRUCT ? "s"
                                          : "?";
  }
  return words;
}

TEST(PlacementTest, SystemVSplitsStructuresThatGoInRegisters) {
  Types types;
  // The int and its padding fill the first eightbyte and the double the second: one integer
  // register and one vector register.
  ffi_type* int_double = types.Struct({&ffi_type_sint, &ffi_type_double});
  ffi_type* long_long = types.Struct({&ffi_type_slong, &ffi_type_slong});
  ffi_type* double_long = types.Struct({&ffi_type_double, &ffi_type_slong});
  // 12 bytes: two floats share the first eightbyte and the third has the second to itself, so both
  // are vector ones.
  ffi_type* three_floats =
      types.Struct({&ffi_type_float, &ffi_type_float, &ffi_type_float});
  // Both fields share one eightbyte, and an integer field makes the whole of it an integer one.
  ffi_type* float_int = types.Struct({&ffi_type_float, &ffi_type_sint});
  ffi_type* int_float = types.Struct({&ffi_type_sint, &ffi_type_float});
  ffi_type* big = types.Struct(
      {&ffi_type_slong, &ffi_type_slong, &ffi_type_slong, &ffi_type_double});
  struct Case {
    std::string name;
    std::vector<ffi_type*> arguments;
    ffi_type* result;
    unsigned fixed;
    std::string placed;
  };
  std::vector<ffi_type*> five_ints(5, &ffi_type_sint);
  auto with = [](std::vector<ffi_type*> head,
                 std::initializer_list<ffi_type*> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  std::vector<ffi_type*> seven_doubles(7, &ffi_type_double);
  // There are six integer registers and eight vector ones. Five ints leave one, too few for two
  // longs, which stay whole while the int after them is still placed. Four ints leave two, or one
  // when the address of a result in memory takes another. Seven doubles leave one vector register,
  // eight none.
  const Case cases[] = {
      {"the last integer register and a vector one",
       with(five_ints, {&ffi_type_float, int_double}), &ffi_type_double, ~0u,
       "iiiii?ld"},
      {"one integer register left for two",
       with(five_ints, {long_long, &ffi_type_sint}), &ffi_type_sint, ~0u,
       "iiiiisi"},
      {"a result in memory takes an integer register",
       with({&ffi_type_sint, &ffi_type_sint, &ffi_type_sint, &ffi_type_sint},
            {long_long}),
       big, ~0u, "iiiis"},
      {"the same without it",
       with({&ffi_type_sint, &ffi_type_sint, &ffi_type_sint, &ffi_type_sint},
            {long_long}),
       long_long, ~0u, "iiiill"},
      {"after seven doubles", with(seven_doubles, {double_long}),
       &ffi_type_void, ~0u, "ddddddddl"},
      {"after eight doubles",
       with(seven_doubles, {&ffi_type_double, double_long}), &ffi_type_void,
       ~0u, "dddddddds"},
      {"floats and an int in one eightbyte each",
       {three_floats, float_int},
       &ffi_type_void,
       ~0u,
       "ddl"},
      {"an int then a float in one eightbyte: an integer one",
       {int_float, &ffi_type_double, int_float},
       &ffi_type_void,
       ~0u,
       "ldl"},
      {"variadic ones counted after the split",
       {int_double, int_double},
       &ffi_type_void,
       1,
       "ld|ld"},
      {"larger than 16 bytes", {big}, &ffi_type_void, ~0u, "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    for (ffi_type* t : c.arguments) call.Add(t);
    // Counted in arguments as given; the placed count moves with the split. With 1 of two
    // int-and-double structures fixed, the bar comes after two words: "ld|ld".
    call.fixed = c.fixed;
    Arena arena;
    FfiArguments placed = PlaceStructures(call.Arguments(), c.result, &arena,
                                          Convention::kSystemV);
    std::string words = Words(placed);
    // The float argument shows as "?".
    EXPECT_EQ(words, c.placed);
    EXPECT_EQ(placed.types[placed.count], nullptr);
    // The eightbytes hold the structure's bytes in order, zero past its end.
    unsigned at = 0;
    // `i` runs over the arguments given and `at` over the placed ones, which gets ahead by one for
    // each structure split in two.
    for (size_t i = 0; i < call.values.size(); ++i) {
      ffi_type* t = c.arguments[i];
      // The same description means the argument was handed on as it is, so its value must be the
      // very same address and not a copy.
      if (placed.types[at] == t) {
        EXPECT_EQ(placed.values[at], call.addresses[i]);
        ++at;
        continue;
      }
      // For the 12 bytes of three floats, the second word is expected to hold bytes 8 to 11 and
      // then four zeros.
      unsigned char expected[16] = {};
      std::memcpy(expected, call.values[i].data(), t->size);
      for (size_t word = 0; word * 8 < t->size; ++word, ++at) {
        EXPECT_EQ(std::memcmp(placed.values[at], expected + 8 * word, 8), 0);
      }
    }
    // Nothing is left over: each placed argument was accounted for by a given one.
    EXPECT_EQ(at, placed.count);
  }
}

TEST(PlacementTest, Arm64PassesLargeStructuresByAddress) {
  Types types;
  ffi_type* three_longs =
      types.Struct({&ffi_type_slong, &ffi_type_slong, &ffi_type_slong});
  ffi_type* four_doubles = types.Struct(
      {&ffi_type_double, &ffi_type_double, &ffi_type_double, &ffi_type_double});
  // 20 bytes in two levels: the floats have to be counted through the nesting, 2 + 3, to find more
  // than four.
  ffi_type* nested_floats = types.Struct(
      {types.Struct({&ffi_type_float, &ffi_type_float}),
       types.Struct({&ffi_type_float, &ffi_type_float, &ffi_type_float})});
  ffi_type* doubles_and_float =
      types.Struct({&ffi_type_double, &ffi_type_double, &ffi_type_float});
  // Exactly 16 bytes, the largest size that still stays a structure whatever its fields are.
  ffi_type* two_longs = types.Struct({&ffi_type_slong, &ffi_type_slong});
  Call call;
  for (ffi_type* t : {three_longs, four_doubles, nested_floats,
                      doubles_and_float, two_longs, &ffi_type_sint}) {
    call.Add(t);
  }
  // The int alone is variadic. An address replaces a structure one for one, so this count must
  // come out unchanged.
  call.fixed = 5;
  Arena arena;
  FfiArguments placed = PlaceStructures(call.Arguments(), &ffi_type_void,
                                        &arena, Convention::kArm64);
  // Three longs: by address; four doubles: a floating aggregate; five
  // floats: more than four; two doubles and a float: mixed.
  EXPECT_EQ(Words(placed), "pspps|i");
  EXPECT_EQ(placed.fixed, 5u);
  // libffi takes the address of each argument's value, and here the value is itself an address:
  // one more step leads to the structure's own bytes.
  EXPECT_EQ(*static_cast<void**>(placed.values[0]), call.addresses[0]);
  EXPECT_EQ(placed.values[1], call.addresses[1]);
  EXPECT_EQ(placed.values[4], call.addresses[4]);
}

// AAPCS64 starts a value of natural alignment 16 (a 128-bit integer, a
// structure holding one) at an even general register: a padding word goes
// before one that would start at an odd register, in calls and in the
// signatures of declared functions and callbacks alike.
TEST(PlacementTest, Arm64StartsSixteenAlignedValuesAtAnEvenRegister) {
  Types types;
  ffi_type* i128 = &kInt128FfiType;
  ffi_type* holds_i128 = types.Struct({i128});
  ffi_type* two_longs = types.Struct({&ffi_type_slong, &ffi_type_slong});
  ffi_type* sint = &ffi_type_sint;
  struct Case {
    std::string name;
    std::vector<ffi_type*> arguments;
    std::string placed;  // As Words writes it: "l" is the padding word.
  };
  // General registers are x0 to x7. In the fifth case the int takes x0, the padding x1, the
  // integer x2 and x3, then x4, x5, and x6 and x7 likewise. Seven ints leave only x7, too few for
  // a pair, so no padding word is added.
  const Case cases[] = {
      {"first, at x0", {i128}, "s"},
      {"after an int: x1 skipped", {sint, i128}, "ils"},
      {"after two ints: x2 and x3", {sint, sint, i128}, "iis"},
      {"a structure holding one", {sint, holds_i128}, "ils"},
      {"two, each after an int", {sint, i128, sint, i128}, "ilsils"},
      {"a double takes no general register",
       {sint, &ffi_type_double, i128},
       "idls"},
      {"a structure aligned to 8 takes the next two", {sint, two_longs}, "is"},
      {"five ints: x5 skipped, x6 and x7",
       {sint, sint, sint, sint, sint, i128},
       "iiiiils"},
      {"seven ints: to the stack, unpadded",
       {sint, sint, sint, sint, sint, sint, sint, i128, sint},
       "iiiiiiisi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    for (ffi_type* t : c.arguments) call.Add(t);
    Arena arena;
    FfiArguments placed = PlaceStructures(call.Arguments(), &ffi_type_void,
                                          &arena, Convention::kArm64);
    EXPECT_EQ(Words(placed), c.placed);
    // Each value where it was, each padding word zero.
    unsigned at = 0;
    for (size_t i = 0; i < c.arguments.size(); ++i, ++at) {
      // No case passes a 64-bit unsigned integer itself, so one found here is padding and has no
      // argument of its own to match.
      if (placed.types[at] == &ffi_type_uint64 &&
          c.arguments[i] != &ffi_type_uint64) {
        EXPECT_EQ(*static_cast<const uint64_t*>(placed.values[at]), 0u);
        ++at;
      }
      EXPECT_EQ(placed.values[at], call.addresses[i]);
    }
    EXPECT_EQ(at, placed.count);
    // A declared function's signature, placed the same way, and where each
    // parameter went in it.
    std::vector<unsigned> positions;
    std::vector<ffi_type*> signature = PlaceParameters(
        c.arguments, &ffi_type_void, &positions, Convention::kArm64);
    // The values stay null, as Words reads only the types and the two counts.
    FfiArguments as_placed;
    as_placed.types = signature.data();
    as_placed.count = static_cast<unsigned>(signature.size());
    as_placed.fixed = as_placed.count;
    EXPECT_EQ(Words(as_placed), c.placed);
    ASSERT_EQ(positions.size(), c.arguments.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      // For an int and a 128-bit integer the positions are 0 and 2, with the padding word at 1.
      EXPECT_EQ(signature[positions[i]], c.arguments[i]) << i;
    }
  }
}

// A closure's structure of two eightbytes whose upper one is padding alone
// is read from the one register its lower one goes in; on the stack it
// stays a structure.
TEST(PlacementTest, SystemVClosuresReadAPaddedUpperEightbyteInPlace) {
  ffi_type* long_elements[] = {&ffi_type_uint64, nullptr};
  ffi_type* float_elements[] = {&ffi_type_float, nullptr};
  // Written out by hand, size and alignment first: laying out a lone 8-byte or 4-byte element
  // would give a structure of that size, without the padding up to 16.
  ffi_type padded_long = {16, 16, FFI_TYPE_STRUCT, long_elements};
  ffi_type padded_float = {16, 16, FFI_TYPE_STRUCT, float_elements};
  // The ninth byte belongs to no element, so the upper eightbyte is padding here too, without an
  // alignment of 16.
  ffi_type nine_bytes = {9, 1, FFI_TYPE_STRUCT, long_elements};
  Types types;
  ffi_type* big = types.Struct(
      {&ffi_type_slong, &ffi_type_slong, &ffi_type_slong, &ffi_type_double});
  ffi_type* sint = &ffi_type_sint;
  struct Case {
    std::string name;
    std::vector<ffi_type*> arguments;
    ffi_type* result;
    std::string placed;
  };
  const std::vector<ffi_type*> eight_doubles(8, &ffi_type_double);
  std::vector<ffi_type*> after_doubles = eight_doubles;
  after_doubles.push_back(&padded_float);
  // Five ints leave one integer register: the first nine-byte structure takes it as "l", the
  // second finds none and stays "s". With a result in memory, its address and five ints use all
  // six, so even the first stays whole.
  const Case cases[] = {
      {"an integer one", {&padded_long, sint}, &ffi_type_void, "li"},
      {"a vector one", {&padded_float, sint}, &ffi_type_void, "di"},
      {"in the last integer register, then on the stack",
       {sint, sint, sint, sint, sint, &nine_bytes, &nine_bytes, sint},
       &ffi_type_void,
       "iiiiilsi"},
      {"a result in memory takes an integer register",
       {sint, sint, sint, sint, sint, &nine_bytes},
       big,
       "iiiiis"},
      {"no vector register left", after_doubles, &ffi_type_void, "dddddddds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned> positions;
    std::vector<ffi_type*> signature = PlaceParameters(
        c.arguments, c.result, &positions, Convention::kSystemV);
    FfiArguments as_placed;
    as_placed.types = signature.data();
    as_placed.count = static_cast<unsigned>(signature.size());
    as_placed.fixed = as_placed.count;
    EXPECT_EQ(Words(as_placed), c.placed);
    ASSERT_EQ(positions.size(), c.arguments.size());
  }
}

TEST(PlacementTest, OtherConventionsAreLeftToLibffi) {
  Types types;
  Call call;
  call.Add(types.Struct({&ffi_type_sint, &ffi_type_double}));
  Arena arena;
  // Kept in a variable because the checks below need the same tables again, and Arguments is not
  // to be called twice.
  FfiArguments in = call.Arguments();
  FfiArguments placed =
      PlaceStructures(in, &ffi_type_void, &arena, Convention::kOther);
  // The very same tables, not equal copies, though System V would split this structure in two.
  EXPECT_EQ(placed.types, in.types);
  EXPECT_EQ(placed.values, in.values);
}

}  // namespace
