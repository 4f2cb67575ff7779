#ifndef LIBCALL_C_DECLARED_H_
#define LIBCALL_C_DECLARED_H_

// What a text's declarators declare, as the reader meets them: typedefs
// (a restatement of a type the program or the session has is no new one),
// functions (one declaration each, bound where an asm label says; those a
// text defines, or makes static, passed over unless declared too),
// variables and all else passed over, with why.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "c_attribute.h"
#include "c_model.h"

namespace c {

class Declared {
 public:
  // Declarations go to `out`, typedefs to `names` too; both must outlive
  // it.
  Declared(Reading* out, Names* names) : out_(out), names_(names) {}

  // The typedef `name` of `type`, with the attributes after it.
  void Typedef(const std::string& name, TypeRef type,
               const Attributes& attributes);

  // The function `name` of `type`, bound to `symbol` (empty: its name), as
  // its specifiers and attributes make it, with a body or not.
  void Function(const std::string& name, const TypeRef& type,
                const std::string& symbol, bool is_static, bool is_inline,
                const Attributes& attributes, bool has_body);

  // Passes `name` over, a `kind` of thing ("variable", "function"...),
  // for `why`.
  void PassOver(const std::string& name, std::string why,
                std::string_view kind);

  // Once the text is read: passes over the functions it defines or makes
  // static and does not declare otherwise.
  void Finish();

 private:
  Reading* out_;
  Names* names_;
  // Functions declared, by name: their declaration's index (SIZE_MAX for
  // one passed over).
  std::map<std::string, size_t, std::less<>> functions_;
  // Functions only defined (or static), and why they are passed over.
  std::map<std::string, PassedOver, std::less<>> defined_only_;
};

}  // namespace c

#endif  // LIBCALL_C_DECLARED_H_
