#ifndef LIBCALL_OUT_PARAMS_H_
#define LIBCALL_OUT_PARAMS_H_

// The out-parameter report: what the function left in the value boxes of the
// parameters marked as outputs.

#include <vector>

#include "json.h"
#include "native_call.h"

// The entries ({name, data_type, value}, in parameter order) for every
// parameter with a pointer `is_pointer` and an `is_in` member that is
// present and false. `converted_params` must be what ConvertParams made of
// `params_data`; the entries live in `arena`. An empty array when there are
// none. Throws only std::bad_alloc.
json::Value BuildReport(const json::Value& params_data,
                        const std::vector<Argument>& converted_params,
                        json::Arena* arena);

#endif  // LIBCALL_OUT_PARAMS_H_
