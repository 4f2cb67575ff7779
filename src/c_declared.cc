/*
 * Sorts each declaration a C text makes into out_->declarations, or into out_->passed_over with a
 * reason. Typedefs go to names_->typedefs as well, where later ones of the same name are checked
 * against them. Functions are keyed by name in functions_, while those with a body or static wait
 * in defined_only_, since a plain declaration may still follow. Finish settles these, so it must
 * come after the last declaration.
 */
#include "c_declared.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "c_scalar.h"
#include "c_type.h"

namespace c {

void Declared::Typedef(const std::string& name, TypeRef type,
                       const Attributes& attributes) {
  type = WithMode(type, attributes.mode);
  if (!attributes.unfollowed.empty()) {
    // Marks a copy, because the Type may be shared with other declarations that lack the
    // attribute.
    auto marked = std::make_shared<Type>(*type);
    marked->unusable = "attribute " + attributes.unfollowed +
                       " changes its layout, which this reader does not "
                       "follow";
    type = marked;
  }
  std::string_view program = HeaderTypeName(name);
  if (program.empty()) program = BuiltinTypeName(name);
  if (!program.empty()) {
    // A header restating a type the program knows by this name; one that
    // has no type here stays so.
    bool same = program[0] == '!' ||
                (program == "va_list" ? type->is_va_list
                                      : type->kind == Type::Kind::kScalar &&
                                            type->unusable.empty() &&
                                            SameScalar(type->name, program));
    if (!same) {
      PassOver(name,
               "restates as another type what the program names " +
                   std::string(program),
               "type");
    }
    return;
  }
  // The first typedef of a name stands: an equal repeat is dropped silently, a different one is
  // reported.
  auto known = names_->typedefs.find(name);
  if (known != names_->typedefs.end()) {
    if (!SameType(*known->second, *type)) {
      PassOver(name, "declared before as another type, which stands", "type");
    }
    return;
  }
  // A structure without a tag is known by its typedef's name.
  if (type->kind == Type::Kind::kStruct && type->name.empty()) {
    // Names the shared Type in place, so whatever else holds this TypeRef sees the name too. A
    // Type already named by an earlier typedef keeps that name.
    std::const_pointer_cast<Type>(type)->name = name;
  }
  if (type->is_enum && type->enum_name.empty()) {
    std::const_pointer_cast<Type>(type)->enum_name = name;
  }
  names_->typedefs.emplace(name, type);
  out_->declarations.push_back({Declaration::Kind::kTypedef, name, type, ""});
}

void Declared::Function(const std::string& name, const TypeRef& type,
                        const std::string& symbol, bool is_static,
                        bool is_inline, const Attributes& attributes,
                        bool has_body) {
  if (is_static || has_body) {
    std::string why = has_body || is_inline
                          ? "an inline function, defined in the text"
                          : "a static function, which no library exports";
    if (has_body && !is_inline && !is_static) {
      why = "a function defined in the text";
    }
    defined_only_.try_emplace(name, PassedOver{name, why, "function"});
    return;
  }
  if (!attributes.unfollowed.empty()) {
    // Reported once at most, and not at all if the function was declared before. The SIZE_MAX
    // entry makes later plain declarations stop below, and keeps Finish from reporting the name
    // again.
    if (!functions_.count(name)) {
      PassOver(name,
               "attribute " + attributes.unfollowed +
                   " changes how it is called, which this reader does not "
                   "follow",
               "function");
      functions_[name] = SIZE_MAX;
    }
    return;
  }
  auto known = functions_.find(name);
  if (known != functions_.end()) {
    // Declared again: the first stands, bound where a label says.
    if (known->second != SIZE_MAX && !symbol.empty()) {
      // An empty symbol means the function's own name, so a label equal to the name is stored as
      // empty.
      out_->declarations[known->second].symbol = symbol == name ? "" : symbol;
    }
    return;
  }
  // The index is taken before push_back, so it is the new entry's own. It stays right only while
  // entries of out_->declarations are neither removed nor reordered.
  functions_[name] = out_->declarations.size();
  out_->declarations.push_back(
      {Declaration::Kind::kFunction, name, type, symbol == name ? "" : symbol});
}

void Declared::PassOver(const std::string& name, std::string why,
                        std::string_view kind) {
  out_->passed_over.push_back({name, std::move(why), std::string(kind)});
}

void Declared::Finish() {
  for (auto& [name, passed] : defined_only_) {
    // Names marked SIZE_MAX count as present here. A second call would append the same entries
    // again.
    if (!functions_.count(name)) out_->passed_over.push_back(passed);
  }
}

}  // namespace c
