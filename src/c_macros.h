#ifndef LIBCALL_C_MACROS_H_
#define LIBCALL_C_MACROS_H_

// The object-like macros of a C text (#define NAME BODY), and the
// constants among them: those whose body is an integer constant
// expression, worked out when first asked for, in terms of the text's
// other macros (those defined after too, as C expands them) and what the
// reader knows.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c_expression.h"

namespace c {

class Macros {
 public:
  // Whether a word may stand in a constant's body besides macros: a
  // constant's name, a type's or a qualifier's.
  using KnownWord = std::function<bool(std::string_view)>;

  // Defines `name` as `body` (which must outlive it), reported among the
  // text's constants or not (the compiler's own).
  void Define(const std::string& name, std::string_view body, bool reported);
  // Undefines `name`, if it is defined.
  void Undefine(std::string_view name);
  // Whether `name` is a macro of the text.
  bool Defines(std::string_view name) const {
    return macros_.find(name) != macros_.end();
  }

  // The value of the macro `name`, when there is one that is not being
  // expanded (`*found` says whether there is): its body read as an integer
  // constant expression in `context`, or nothing when it is none. Macros
  // whose body holds a word `known` does not know are told none without
  // reading them. Does not throw but std::bad_alloc.
  std::optional<Integer> Value(std::string_view name,
                               ExpressionContext* context,
                               const KnownWord& known, bool* found);

  // The reported macros whose body is one identifier, in the order of
  // their names, with that identifier. Call before Constants, which
  // reports each macro once.
  std::vector<std::pair<std::string, std::string_view>> Words() const;

  // The reported macros that are constants, each once, in the order they
  // were defined, with their values.
  std::vector<std::pair<std::string, Integer>> Constants(
      ExpressionContext* context, const KnownWord& known);

 private:
  struct Macro {
    std::string_view body;
    bool reported = true;
    bool expanding = false;
    bool tried = false;
    std::optional<Integer> value;
  };
  std::optional<Integer> ValueOf(Macro* macro, ExpressionContext* context,
                                 const KnownWord& known);
  bool MayBeConstant(std::string_view body, const KnownWord& known) const;

  std::map<std::string, Macro, std::less<>> macros_;
  std::vector<std::string> order_;
};

}  // namespace c

#endif  // LIBCALL_C_MACROS_H_
