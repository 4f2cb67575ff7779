#ifndef LIBCALL_ANSWER_H_
#define LIBCALL_ANSWER_H_

// The answer to a call: its result and the out-parameter report, as the
// one line of the response document.

#include <span>
#include <string>

#include "arena.h"
#include "json.h"
#include "native_call.h"

// An answer line (a response, or a callback's line) holds at most this
// many bytes, as a request line does.
inline constexpr size_t kMaxAnswer = size_t{64} << 20;

// Throws Error: the `what` ("response") would be longer than kMaxAnswer.
[[noreturn]] void FailTooLong(std::string_view what);

// The JSON value of the result: null for void; the value (or the counted
// values) at the address of a pointer result; for a text result the text
// (in `arena`); null for a null address of a text or counted result, or of
// any result that null_is_null. Throws Error for any other null pointer, a
// C int read through, and a text longer than the budget.
json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       Arena* arena);

// Appends the out-parameter report to `out`: for each argument that is an
// out-parameter but a borrowed one, in parameter order, {"name": ...,
// "data_type": ..., "value": ...} with its box read now, in a JSON array
// ("[]" when there are none); its values in `arena`. Throws as
// FailTooLong.
void AppendReport(std::span<const Argument> arguments, Arena* arena,
                  std::string* out);

// Writes the response line to `out`, replacing what it held: {"result":
// ..., "errno": N, "out_params": [...]} and a line feed, errno only when
// asked for, out_params (AppendReport's) only when an argument is an
// out-parameter that is not borrowed. Built whole before anything is written;
// its values in `arena`. Throws as ReadResult, and as FailTooLong for a line
// that would pass kMaxAnswer.
void WriteAnswer(const RawResult& raw, const ResultSpec& result,
                 std::span<const Argument> arguments, Arena* arena,
                 std::string* out);

#endif  // LIBCALL_ANSWER_H_
