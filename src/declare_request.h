#ifndef LIBCALL_DECLARE_REQUEST_H_
#define LIBCALL_DECLARE_REQUEST_H_

// A session's declare request, {"declare": {...}}, told by its members: a
// type's name ("type"), a callback ("callback", in JSON or C), a C text
// ("c"), a header through the system's preprocessor ("include"), or a
// function in JSON.

#include <string>

#include "arena.h"
#include "call.h"
#include "declarations.h"
#include "json.h"

// Declares what `declaration` describes (the member of {"declare": ...}),
// functions in `declarations`, and writes the answer line to `answer`: a
// function's handle, a callback's address, the type's name, or what a C
// text declared. The library is opened and the function found now;
// `arena` holds the request's values. Throws Error for any fault of the
// declaration (nothing is then declared, but as a C text's answer says).
void ServeDeclare(const json::Value& declaration, const CallContext& context,
                  Arena* arena, Declarations* declarations,
                  std::string* answer);

#endif  // LIBCALL_DECLARE_REQUEST_H_
