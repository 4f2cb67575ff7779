#ifndef LIBCALL_SHAPE_CACHE_H_
#define LIBCALL_SHAPE_CACHE_H_

// Shapes read from their descriptions, and kept: a session's structures
// laid out once, and the types it names.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "arena.h"
#include "error.h"
#include "json.h"
#include "shape.h"

// Structure shapes kept for a run of many requests, by their description:
// a request that describes a structure as an earlier one did gets the same
// shape, laid out once, whose libffi type outlives it (so that the
// preparations of its calls can be kept too). At most kMaxKept are kept;
// they live as long as the cache.
class ShapeCache : public NamedTypes {
 public:
  static constexpr size_t kMaxKept = 256;

  // A cache of its own, which also knows the names `parent` (when given,
  // and which must outlive it) knows: a trial of names that may be given up.
  explicit ShapeCache(const ShapeCache* parent = nullptr)
      : NamedTypes(parent) {}

  // The kept shape of `data_type` ({"struct": [...]}), or null. Does not
  // throw.
  const Shape* Find(const json::Value& data_type);
  // Keeps the shape of `data_type`, a structure found sound already (built
  // for a request without a fault), and returns it; null when there is no
  // room. Throws std::bad_alloc only.
  const Shape* Keep(const json::Value& data_type);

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

  Arena arena_;
  using Kept =
      std::unordered_map<std::string, const Shape*, KeyHash, std::equal_to<>>;
  Kept kept_;  // Never erased from, so its entries stay where they are.
  const Kept::value_type* last_ = nullptr;  // The last one found.
};

// The shape that `data_type` names: a name of the table (or one `shapes`
// names), or a structure, kept in `shapes` when given and there is room,
// otherwise built in `arena`; null for a name of no type (and for a number,
// a boolean or null). Throws Error, naming `where`, for an array, for an object
// that is not {"struct": [...]}, for a structure without fields, a field
// without a name or type, a name given twice, a void field, a count out of
// range, or more than kMaxStructValues values.
const Shape* ShapeOf(const json::Value& data_type, const Place& where,
                     Arena* arena, ShapeCache* shapes = nullptr);

#endif  // LIBCALL_SHAPE_CACHE_H_
