#include "shape.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "error.h"
#include "placement.h"

namespace {

constexpr ffi_type* FfiScalar(CType type) {
  switch (type) {
    case CType::kVoid:
      return &ffi_type_void;
    case CType::kBool:
      return &ffi_type_uint8;
    case CType::kChar:
      return std::is_signed_v<char> ? &ffi_type_schar : &ffi_type_uchar;
    case CType::kUnsignedChar:
      return &ffi_type_uchar;
    case CType::kSignedChar:
      return &ffi_type_schar;
    case CType::kShort:
      return &ffi_type_sshort;
    case CType::kUnsignedShort:
      return &ffi_type_ushort;
    case CType::kInt:
      return &ffi_type_sint;
    case CType::kUnsignedInt:
      return &ffi_type_uint;
    case CType::kLong:
      return &ffi_type_slong;
    case CType::kUnsignedLong:
      return &ffi_type_ulong;
    case CType::kLongLong:
      static_assert(sizeof(long long) == 8);
      return &ffi_type_sint64;
    case CType::kUnsignedLongLong:
      return &ffi_type_uint64;
    case CType::kFloat:
      return &ffi_type_float;
    case CType::kDouble:
      return &ffi_type_double;
    case CType::kLongDouble:
      return &ffi_type_longdouble;
    case CType::kInt128:
    case CType::kUnsignedInt128:
      return &kInt128FfiType;
    case CType::kFloatComplex:
      return &ffi_type_complex_float;
    case CType::kDoubleComplex:
      return &ffi_type_complex_double;
    case CType::kLongDoubleComplex:
      return &ffi_type_complex_longdouble;
  }
  return &ffi_type_void;
}

constexpr size_t kScalarTypes = static_cast<size_t>(kLastType) + 1;

}  // namespace

// Built when the program is compiled: nothing runs at start-up.
constexpr std::array<Shape, kScalarTypes> kScalarShapes = [] {
  std::array<Shape, kScalarTypes> shapes;
  for (size_t i = 0; i < kScalarTypes; ++i) {
    CType type = static_cast<CType>(i);
    shapes[i].scalar = &TypeEntryOf(type);
    shapes[i].size = TypeEntryOf(type).size;
    shapes[i].align = std::max<size_t>(1, TypeEntryOf(type).align);
    shapes[i].ffi = FfiScalar(type);
    shapes[i].lasting = true;
  }
  return shapes;
}();

const Shape* NamedShape(const json::Value& name, const NamedTypes* names) {
  const TypeEntry* entry = LookUpType(name);
  if (entry != nullptr) return &ScalarShape(entry->type);
  return names != nullptr && name.is_string() ? names->Named(name.text())
                                              : nullptr;
}

size_t ReadCount(const json::Value& count, const Place& where, size_t least) {
  // The sign and the big form are ruled out before the magnitude is compared, so a negative number
  // cannot pass as its absolute value.
  bool in_range = count.kind() == json::Value::Kind::kInteger &&
                  !count.negative() && !count.is_big() &&
                  count.magnitude() >= least && count.magnitude() <= kMaxCount;
  if (!in_range) {
    throw Error(where.Message("count must be an integer from " +
                              std::to_string(least) + " to " +
                              std::to_string(kMaxCount)));
  }
  return count.magnitude();
}

const Shape* NamedTypes::Named(std::string_view name) const {
  auto named = named_.find(name);
  if (named != named_.end()) return named->second;
  return parent_ != nullptr ? parent_->Named(name) : nullptr;
}

size_t NamedTypes::CountNamed() const {
  size_t named = 0;
  for (const NamedTypes* up = this; up != nullptr; up = up->parent_) {
    named += up->named_.size();
  }
  return named;
}

void RefuseDescription(const json::Value& data_type, const Place& where) {
  throw Error(where.Message(
      data_type.is_array() ? "data_type must be a type name, not an array"
                           : "data_type must be a type name, not an object"));
}
