#ifndef LIBCALL_C_DECLARATION_H_
#define LIBCALL_C_DECLARATION_H_

// C declarations as headers write them, preprocessed: function prototypes,
// structures, unions, enumerations, typedefs and object-like macros, read
// by a small recursive-descent reader into a model of their types. What
// has no meaning to a call (variables, function bodies, assertions) is
// passed over with its reason. What the model means to a call is
// c_description's.

#include <string_view>

#include "c_model.h"

namespace c {

// Reads the C declarations of `text` in terms of `names`, to which the
// typedefs, tags and constants it declares are added; `layouts` (when
// given) lays out the structures sizeof names. Structures of `names`
// declared before and completed by the text are listed in `completed`
// (when given): a caller that discards the reading for a fault of its own
// must empty their field lists again. Throws Error ("c: LINE:COLUMN:
// expected a type, found \"doubel\"") where the text is no declaration this
// reader knows, with those structures incomplete again; `names` may then
// hold some of the text's.
Reading Read(std::string_view text, Names* names,
             Completed* completed = nullptr, Layouts* layouts = nullptr);

}  // namespace c

#endif  // LIBCALL_C_DECLARATION_H_
