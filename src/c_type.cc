#include "c_type.h"

#include <memory>
#include <utility>

#include "c_attribute.h"
#include "c_scalar.h"

namespace c {

TypeRef ScalarType(std::string name) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kScalar;
  type->name = std::move(name);
  return type;
}

TypeRef VoidType() { return std::make_shared<Type>(); }

TypeRef PointerTo(TypeRef target, bool is_const) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kPointer;
  type->depth = target->depth + 1;
  type->target = std::move(target);
  type->is_const = is_const;
  return type;
}

TypeRef WithConst(const TypeRef& type, bool is_const) {
  if (!is_const || type->is_const) return type;
  auto copy = std::make_shared<Type>(*type);
  copy->is_const = true;
  return copy;
}

TypeRef WithMode(TypeRef type, const std::string& mode) {
  if (mode.empty()) return type;
  size_t width = ModeWidth(mode);
  if (type->kind != Type::Kind::kScalar || IntegerWidth(type->name) < 2 ||
      width == 0) {
    auto marked = std::make_shared<Type>(*type);
    marked->unusable =
        "attribute mode(" + mode + ") makes a type this reader does not follow";
    return marked;
  }
  bool is_signed = IsSignedInteger(type->name);
  std::string name = width == 8    ? "char"
                     : width == 16 ? "short"
                     : width == 32 ? "int"
                     : width == 64 ? "long"
                                   : "__int128";
  if (width == 8) {
    name = is_signed ? "signed char" : "unsigned char";
  } else if (!is_signed) {
    name = "unsigned " + name;
  }
  return WithConst(ScalarType(name), type->is_const);
}

bool SameType(const Type& a, const Type& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind || a.unusable != b.unusable ||
      a.is_va_list != b.is_va_list) {
    return false;
  }
  switch (a.kind) {
    case Type::Kind::kVoid:
      return true;
    case Type::Kind::kScalar:
      return a.is_enum == b.is_enum && SameScalar(a.name, b.name);
    case Type::Kind::kStruct:
      // A structure without a tag is named by its first typedef.
      if (a.is_union != b.is_union ||
          (a.name != b.name && !a.name.empty() && !b.name.empty())) {
        return false;
      }
      if (a.fields == b.fields) return true;
      return a.fields != nullptr && b.fields != nullptr &&
             a.packed == b.packed && a.align == b.align && a.pack == b.pack &&
             SameFields(*a.fields, *b.fields);
    case Type::Kind::kPointer:
      return a.target->is_const == b.target->is_const &&
             SameType(*a.target, *b.target);
    case Type::Kind::kArray:
      return a.count == b.count && SameType(*a.target, *b.target);
    case Type::Kind::kFunction:
      if (a.variadic != b.variadic || a.params.size() != b.params.size() ||
          !SameType(*a.target, *b.target)) {
        return false;
      }
      for (size_t i = 0; i < a.params.size(); ++i) {
        if (!SameType(*a.params[i].type, *b.params[i].type)) return false;
      }
      return true;
  }
  return false;
}

bool SameFields(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Field& x = a[i];
    const Field& y = b[i];
    if (x.name != y.name || x.is_bit_field != y.is_bit_field ||
        x.bits != y.bits || x.align != y.align || !SameType(*x.type, *y.type)) {
      return false;
    }
  }
  return true;
}

}  // namespace c
