#ifndef LIBCALL_C_TYPE_H_
#define LIBCALL_C_TYPE_H_

// The C declaration reader's types made and compared: scalars, void,
// pointers and const ones, and whether two declarations of one name (a
// header read twice, a typedef restated) give the same type.

#include <string>
#include <vector>

#include "c_model.h"

namespace c {

// The scalar the program names `name` ("unsigned long").
TypeRef ScalarType(std::string name);
// void.
TypeRef VoidType();
// A pointer to `target`, const or not.
TypeRef PointerTo(TypeRef target, bool is_const);
// `type`, const when `is_const` (a copy when it was not).
TypeRef WithConst(const TypeRef& type, bool is_const);

// `type` as the attribute mode(`mode`) makes it: an integer of the mode's
// width, signed as it was; one whose values mean nothing to a call for
// another mode or type; `type` itself for no mode.
TypeRef WithMode(TypeRef type, const std::string& mode);

// Whether `a` and `b` are one type to C: the same scalar, structure (the
// same tag, or the same fields), pointer, array or function. Qualifiers
// aside.
bool SameType(const Type& a, const Type& b);
// Whether two field lists are the same, name by name and type by type.
bool SameFields(const std::vector<Field>& a, const std::vector<Field>& b);

}  // namespace c

#endif  // LIBCALL_C_TYPE_H_
