#ifndef LIBCALL_DESCRIPTION_H_
#define LIBCALL_DESCRIPTION_H_

// Descriptions read from JSON: a return descriptor (a call's result, or a
// callback's parameter or result) turned into what the call needs of it,
// and the members of the objects that describe.

#include <string>
#include <string_view>

#include "arena.h"
#include "arrays.h"
#include "error.h"
#include "json.h"
#include "native_call.h"
#include "shape_cache.h"
#include "types.h"

// Throws Error with `key` between single quotes ('params'): how a missing
// member is reported.
[[noreturn]] void FailMissing(std::string_view key);

// The member `key` of `object`. Throws as FailMissing when there is none.
// Inline, so that a literal key is compared without a call.
inline const json::Value& RequiredMember(const json::Value& object,
                                         std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) FailMissing(key);
  return *member;
}

// How a call's own parameter objects and return descriptor are read.
enum class Dialect {
  // A one-shot run's, the contract to the letter: a top-level data_type is
  // one of the table's fourteen names (any other makes a result a C int),
  // and members that mean nothing are ignored.
  kContract,
  // A session's own protocol: every type name the program has, and
  // nothing it does not know: an unknown type or member is an error.
  kSession,
};

// The type names a dialect knows at the top level of a call: the same
// values, so that telling them costs nothing.
constexpr TypeNames NamesOf(Dialect dialect) {
  static_assert(static_cast<int>(Dialect::kContract) ==
                    static_cast<int>(TypeNames::kContract) &&
                static_cast<int>(Dialect::kSession) ==
                    static_cast<int>(TypeNames::kAll));
  return static_cast<TypeNames>(dialect);
}

// An "exact" member, which asks for floating values as exact texts: true
// or false. Throws Error, naming `where`, for anything else.
bool ReadExact(const json::Value& exact, const Place& where);

// The place that names the call's own return descriptor in messages.
inline constexpr Place kReturnType("return_type");

// Decodes a return descriptor, read in `dialect`: the empty string means
// void, anything else must be an object; a structure's layout is kept in
// `shapes` when given, or goes in `arena`, and a counted result takes its
// values from `budget`. Throws Error, naming `where` (the call's own
// descriptor: kReturnType; a callback's description: its place), for a
// non-object, a missing 'data_type' or (for a contract type or a structure)
// a missing 'is_pointer' (named alone for the call's own descriptor, as the
// contract says), a data_type that is an array or an object other than a
// structure, a faulty structure, a true is_text on anything but a char
// pointer, a count that is out of range, past the budget, or on anything
// but a pointer to a type other than void; in a session also for a
// data_type that names no type and a member it does not know.
ResultSpec DecodeResultSpec(const json::Value& return_type, const Place& where,
                            Dialect dialect, CountBudget* budget, Arena* arena,
                            ShapeCache* shapes = nullptr);

// The last return descriptor decoded whole, by its text: a host that calls
// one function many times describes its result the same way each time.
class KeptResultSpec {
 public:
  // Decodes `return_type` as DecodeResultSpec does for a session call's
  // own descriptor, or gives the decoding kept for a descriptor of the same
  // text (its count taken from `budget` again); keeps what it decoded when
  // its shape lasts. Throws as DecodeResultSpec.
  ResultSpec Decode(const json::Value& return_type, CountBudget* budget,
                    Arena* arena, ShapeCache* shapes);

 private:
  std::string text_;    // Empty: nothing kept.
  ResultSpec decoded_;  // What text_ decoded to.
};

#endif  // LIBCALL_DESCRIPTION_H_
