#ifndef LIBCALL_SHAPE_H_
#define LIBCALL_SHAPE_H_

// A C type as a description names it: one of the table's scalar types, or
// a record of fields (an extension: {"struct": [FIELD, ...]}, record.h),
// laid out as the platform's C compiler lays it out; and the names a
// session gives types. Values convert in and out in values.h; shapes are
// read from descriptions and kept in shape_cache.h.

#include <ffi.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "arena.h"
#include "json.h"
#include "types.h"

struct Field;

struct Shape {
  const TypeEntry* scalar = nullptr;  // The table's type; null: a record.
  std::span<const Field> fields;      // A structure's, in declaration order.
  // The fields a value names, sorted by name: the named ones, and those
  // of anonymous members (copies at the outer record's offsets).
  std::span<const Field* const> by_name;
  size_t size = 0;  // In bytes, padding included.
  size_t align = 1;
  size_t values = 1;  // Scalar values held, fixed arrays' counted.
  // Records nested in it, itself counted, as its description would be
  // written out with every type name replaced: 0 for a scalar.
  unsigned depth = 0;
  ffi_type* ffi = nullptr;  // How libffi passes a value of this shape.
  // Whether the shape (and its libffi type) outlives every request: a
  // scalar's, or a structure's that a ShapeCache keeps.
  bool lasting = false;
  bool is_union = false;  // A record whose fields all start at its start.
  // A record laid out here, not by libffi (see stand_in.h).
  bool laid_out_here = false;
  // Laid out as __attribute__((packed)) asks, which GCC's x86-64 classes
  // tell apart from #pragma pack (see stand_in.h).
  bool packed = false;

  bool is_struct() const { return scalar == nullptr; }
  bool is_void() const {
    return scalar != nullptr && scalar->type == CType::kVoid;
  }
  // A char, which is read and written as its byte (one) or as a text (an
  // array).
  bool is_char() const {
    return scalar != nullptr && scalar->type == CType::kChar;
  }
};

struct Field {
  // Empty for an unnamed bit field, and for an anonymous member: a record
  // whose fields are read and written as the outer record's.
  std::string_view name;
  const Shape* shape = nullptr;
  size_t count = 0;  // 0: one value; N: a fixed array of N values.
  // A flexible array (the last field, "count": 0): no values of its own
  // here, though its alignment counts.
  bool flexible = false;
  // Of a field reached through an anonymous member (by_name's), that
  // member of the outer record; its offsets are the outer record's.
  const Field* within = nullptr;
  size_t offset = 0;  // A bit field's: the byte of its first bit.
  // A bit field (of an integer type) holds `bits` bits from `bit_offset`,
  // counted from the record's first bit.
  bool is_bit_field = false;
  unsigned bits = 0;
  size_t bit_offset = 0;
  size_t align = 0;  // An alignment its description asks for; 0: none.

  // The values of its shape that the field holds.
  size_t elements() const { return flexible ? 0 : count != 0 ? count : 1; }
  // Whether it is an anonymous member.
  bool is_anonymous() const { return name.empty() && !is_bit_field; }
};

// Fixed arrays in a structure, and the counted boxes and results of a call
// (arrays.h), hold at most this many elements each.
inline constexpr size_t kMaxCount = size_t{1} << 20;

// A structure holds at most this many scalar values, its fixed arrays'
// elements each counted.
inline constexpr size_t kMaxStructValues = size_t{1} << 16;

// Records nest at most this many levels (kMaxRecordDepth), however named
// types chain them: everything that walks a value of one goes down the
// stack a frame a level, on whichever thread it runs.
inline constexpr unsigned kMaxRecordDepth = 64;

// A `count` member (of a field, a box or a result): an integer from
// `least` (1, or 0 for a box) to kMaxCount. Throws Error, naming `where`,
// otherwise.
size_t ReadCount(const json::Value& count, const Place& where,
                 size_t least = 1);

// The shapes of the table's scalar types, in CType's order, built when the
// program is compiled.
extern const std::array<Shape, static_cast<size_t>(kLastType) + 1>
    kScalarShapes;

// The shape of a scalar type of the table. Does not throw.
inline const Shape& ScalarShape(CType type) {
  return kScalarShapes[static_cast<size_t>(type)];
}

// The type names a session gives, looked up by name: its own, and those
// of the `parent` it was made with (when given, which must outlive it).
class NamedTypes {
 public:
  explicit NamedTypes(const NamedTypes* parent = nullptr) : parent_(parent) {}
  NamedTypes(const NamedTypes&) = delete;
  NamedTypes& operator=(const NamedTypes&) = delete;

  // The type named `name` (here or in the parent), or null. Does not
  // throw.
  const Shape* Named(std::string_view name) const;

 protected:
  // How many names there are, the parent's counted.
  size_t CountNamed() const;

  const NamedTypes* parent_;
  // The names, their texts kept by the class that gives them.
  std::unordered_map<std::string_view, const Shape*> named_;
};

// The shape of a name of the table, or of one `names` holds (when given),
// or null (also for a value that is no string). Does not throw.
const Shape* NamedShape(const json::Value& name, const NamedTypes* names);

// Throws Error, naming `where`, for a data_type that is an array or an
// object other than a record's description: no type a name stands for.
[[noreturn]] void RefuseDescription(const json::Value& data_type,
                                    const Place& where);

#endif  // LIBCALL_SHAPE_H_
