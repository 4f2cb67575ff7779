#ifndef LIBCALL_CALLBACK_SIGNATURE_H_
#define LIBCALL_CALLBACK_SIGNATURE_H_

// A callback's signature as a callback parameter (or a declared callback)
// describes it: its parameters as results are read (a count may name the
// parameter that counts a pointer's elements), its result as the host's
// value is converted, and how deeply its records nest.

#include <string>
#include <vector>

#include "arena.h"
#include "description.h"
#include "error.h"
#include "json.h"
#include "shape_cache.h"

// A callback's signature as its parameter describes it.
struct CallbackSignature {
  std::string name_json;  // The parameter's name, as the callback line has
                          // it...
  std::string label;      // ...and as messages have it: "callback 'cmp'".
  std::vector<ResultSpec> params;
  // For each parameter, the parameter whose value counts its elements (its
  // description's count named it), or -1; empty when none is counted so.
  std::vector<int> count_from;
  ResultSpec result;
  unsigned depth = 0;  // Of its most deeply nested record.
};

// Reads the signature that `function` (a data_type's "function" member) and
// `name` (the parameter's) describe into `out`, its tables in `arena`.
// Throws Error, naming `where`, for a missing name or member, an unknown
// member, a void parameter, a count that names no integer parameter, and
// as DecodeResultSpec for the descriptions.
void ReadCallbackSignature(const json::Value& function, const json::Value* name,
                           const Place& where, Arena* arena, ShapeCache* shapes,
                           CallbackSignature* out);

// Whether two descriptions of a callback's value pass and read it alike
// (layouts compared, not names). Does not throw.
bool SameReading(const ResultSpec& a, const ResultSpec& b);

#endif  // LIBCALL_CALLBACK_SIGNATURE_H_
