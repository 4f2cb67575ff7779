#ifndef LIBCALL_ANSWER_H_
#define LIBCALL_ANSWER_H_

// The answer to a call: its result and the out-parameter report, as the
// one line of the response document.

#include <span>
#include <string>

#include "json.h"
#include "native_call.h"

// An answer line (a response, or a callback's line) holds at most this
// many bytes, as a request line does.
inline constexpr size_t kMaxAnswer = size_t{64} << 20;

// Throws Error: the `what` ("response") would be longer than kMaxAnswer.
[[noreturn]] void FailTooLong(std::string_view what);

// The JSON value of the result: null for void; the value (or the counted
// values) at the address of a pointer result; for a text result the text
// (in `arena`); null for a null address of a text or counted result. Throws
// Error for any other null pointer, a C int read through, and a text longer
// than the budget.
json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       json::Arena* arena);

// The entries ({name, data_type, value}, in parameter order) for every
// parameter with a pointer `is_pointer` and an `is_in` member that is
// present and false. `arguments` must be what ConvertParams made of
// `params_data`; the entries live in `arena`. An empty array when there are
// none. Throws only std::bad_alloc.
json::Value BuildReport(const json::Value& params_data,
                        std::span<const Argument> arguments,
                        json::Arena* arena);

// The response line, {"result": ..., "errno": N, "out_params": [...]} and
// a line feed (errno only when asked for, out_params only when there are
// outputs), built whole before anything is written. Throws as ReadResult,
// and as FailTooLong for a text that would pass kMaxAnswer.
std::string Answer(const RawResult& raw, const ResultSpec& result,
                   const json::Value& params_data,
                   std::span<const Argument> arguments, json::Arena* arena);

#endif  // LIBCALL_ANSWER_H_
