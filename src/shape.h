#ifndef LIBCALL_SHAPE_H_
#define LIBCALL_SHAPE_H_

// A C type as a description names it: one of the table's scalar types, or
// a structure of named fields (an extension: {"struct": [FIELD, ...]}),
// laid out as the platform's C compiler lays it out, which libffi tells.
// Whole values of any shape, fixed arrays and texts convert in and out
// here.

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

// Structure shapes kept for a run of many requests, by their description:
// a request that describes a structure as an earlier one did gets the same
// shape, laid out once, whose libffi type outlives it (so that the
// preparations of its calls can be kept too). At most kMaxKept are kept;
// they live as long as the cache.
class ShapeCache {
 public:
  static constexpr size_t kMaxKept = 256;

  // A cache of its own, which also knows the names `parent` (when given,
  // and which must outlive it) knows: a trial of names that may be given up.
  explicit ShapeCache(const ShapeCache* parent = nullptr) : parent_(parent) {}
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;

  // The kept shape of `data_type` ({"struct": [...]}), or null. Does not
  // throw.
  const Shape* Find(const json::Value& data_type);
  // Keeps the shape of `data_type`, a structure found sound already (built
  // for a request without a fault), and returns it; null when there is no
  // room. Throws std::bad_alloc only.
  const Shape* Keep(const json::Value& data_type);

  // The type the session named `name` (here or in the parent), or null.
  // Does not throw.
  const Shape* Named(std::string_view name) const;
  // Makes `name` a type name of the session for `data_type` (a type name,
  // or a structure, whose shape is built to last). Throws Error, naming
  // `where`, for a name that is empty, a type name already (the table's,
  // or one named before: a name once used keeps its meaning), or beyond
  // kMaxNamed (with the parent's), and as ShapeOf for `data_type`; a fault
  // leaves nothing behind.
  const Shape* Name(const json::Value& name, const json::Value& data_type,
                    const Place& where);
  static constexpr size_t kMaxNamed = size_t{1} << 16;

 private:
  // A description's key: its text as the request gave it, or its compact
  // text for a value that was not read from one.
  static std::string_view Key(const json::Value& data_type,
                              std::string* compact);

  // Looked up by a view of the key, without a copy.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>()(key);
    }
  };
  // The shape a name is given for `data_type`, built in `arena`. Throws as
  // Name.
  const Shape* BuildNamed(const json::Value& data_type, const Place& where,
                          Arena* arena);

  const ShapeCache* parent_;
  Arena arena_;
  using Kept =
      std::unordered_map<std::string, const Shape*, KeyHash, std::equal_to<>>;
  Kept kept_;  // Never erased from, so its entries stay where they are.
  const Kept::value_type* last_ = nullptr;  // The last one found.
  // The session's type names, their texts in arena_.
  std::unordered_map<std::string_view, const Shape*> named_;
};

// The shape of a name of the table, or of one `names` holds (when given),
// or null (also for a value that is no string). Does not throw.
const Shape* NamedShape(const json::Value& name, const ShapeCache* names);

// The shape that `data_type` names: a name of the table (or one `shapes`
// names), or a structure, kept in `shapes` when given and there is room,
// otherwise built in `arena`; null for a name of no type (and for a number,
// a boolean or null). Throws Error, naming `where`, for an array, for an object
// that is not {"struct": [...]}, for a structure without fields, a field
// without a name or type, a name given twice, a void field, a count out of
// range, or more than kMaxStructValues values.
const Shape* ShapeOf(const json::Value& data_type, const Place& where,
                     Arena* arena, ShapeCache* shapes = nullptr);

// Converts `value` into a C structure of `shape` at `out`, as ConvertInto.
void ConvertStructInto(const json::Value& value, const Shape& shape, void* out,
                       const Place& where);

// Converts `value` into a C value of `shape` at `out` (shape.size bytes,
// zero beforehand, so that a structure's missing fields stay zero). A
// structure takes an object keyed by field names. Throws Error for a value
// of the wrong kind; naming `where`, for an unknown field. Inline, so that
// a scalar, the usual argument, costs no call of its own.
inline void ConvertInto(const json::Value& value, const Shape& shape, void* out,
                        const Place& where) {
  if (shape.is_struct()) {
    ConvertStructInto(value, shape, out, where);
    return;
  }
  CValue converted;
  ConvertIn(value, *shape.scalar, &converted, where);
  // Copies of a known size are a move each, not a call.
  switch (shape.size) {
    case 1:
      std::memcpy(out, converted.bytes, 1);
      return;
    case 2:
      std::memcpy(out, converted.bytes, 2);
      return;
    case 4:
      std::memcpy(out, converted.bytes, 4);
      return;
    case 8:
      std::memcpy(out, converted.bytes, 8);
      return;
    default:
      std::memcpy(out, converted.bytes, shape.size);
      return;
  }
}

// Converts `value` into `count` elements of `shape` at `out` (zero
// beforehand): for char, a string whose UTF-8 bytes and a NUL fit, lone
// surrogates U+DC80..U+DCFF standing for the bytes 0x80..0xFF; otherwise an
// array of at most `count` values. Throws Error as ConvertInto, and for a
// value of the wrong kind, too many values or a text that does not fit.
void ConvertArrayInto(const json::Value& value, const Shape& shape,
                      size_t count, void* out, const Place& where);

// The JSON value of the C value of `shape` at `bytes`: a scalar as ReadBack
// reads it (with `exact`, floating values as their exact texts), a record
// as an object of every named field in declaration order. Throws only
// std::bad_alloc.
json::Value ReadValue(const void* bytes, const Shape& shape, Arena* arena,
                      bool exact = false);

// The `count` elements of `shape` at `bytes`: for char, the text up to its
// first NUL (all `count` bytes when there is none), each byte of invalid
// UTF-8 kept as a lone surrogate U+DC80..U+DCFF; otherwise an array. Throws
// only std::bad_alloc.
json::Value ReadArray(const void* bytes, const Shape& shape, size_t count,
                      Arena* arena, bool exact = false);

#endif  // LIBCALL_SHAPE_H_
