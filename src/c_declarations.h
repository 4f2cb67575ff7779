#ifndef LIBCALL_C_DECLARATIONS_H_
#define LIBCALL_C_DECLARATIONS_H_

// A session's declarations in C: a text of prototypes, types and macros,
// or a whole preprocessed header, declared in one request, its functions
// found in its libraries, its types named for JSON and its constants kept.
//   one function:  {"result": {["types": [...], ]"id": H, "func_name": F,
//                   ["symbol": S, ]"params": [...], "return_type": R}}
//   no library:    {"result": {"types": [...]}}
//   otherwise:     {"result": {"functions": [ONE, ...], "aliases":
//                   [{"name": N, "func_name": F}, ...], "types": [...],
//                   "constants": [...], "not_found": [...],
//                   "passed_over": [...]}}
// An alias is a macro whose body is a declared function's name.

#include <string>
#include <string_view>

#include "arena.h"
#include "c_declaration.h"
#include "call.h"
#include "error.h"
#include "json.h"

class Declarations;

// How many C typedefs and tags, and how many constants, a session keeps.
inline constexpr size_t kMaxCNames = size_t{1} << 16;
inline constexpr size_t kMaxCConstants = size_t{1} << 17;

// Declares what the C text `text` declares in terms of `names` (the
// session's, which it adds to): its types named (context.shapes), its
// functions found in `lib_path` (a library, or an array of them, tried in
// turn; null: none may be declared) and declared in `declarations`; and
// writes the answer line. A text of exactly one function is declared whole
// or not at all, as are its types (its faults thrown); any other, `whole`
// (a header) or not, declares what it can and lists the rest: a function
// no library exports in "not_found", one that cannot be called and a type
// that cannot be named in "passed_over" with why. Throws Error for a text
// that does not read, a library that does not open, and past kMaxCNames or
// kMaxCConstants (nothing is then declared).
void DeclareCText(std::string_view text, const json::Value* lib_path,
                  bool whole, const Place& where, const CallContext& context,
                  Arena* arena, c::Names* names, Declarations* declarations,
                  std::string* answer);

#endif  // LIBCALL_C_DECLARATIONS_H_
