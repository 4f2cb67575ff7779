#include "answer.h"

#include <vector>

#include "arrays.h"
#include "error.h"

void FailTooLong(std::string_view what) {
  throw Error("the " + std::string(what) + " would be longer than " +
              std::to_string(kMaxAnswer) + " bytes, the most an answer holds");
}

json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       Arena* arena) {
  if (result.is_void()) return json::Value();
  if (result.is_text) {
    return ReadText(static_cast<const char*>(raw.address), arena);
  }
  if (!result.is_pointer) return ReadValue(raw.value, *result.shape, arena);
  if (!result.in_table) {
    throw Error(
        "cannot read through the result: a data_type outside the type table "
        "makes it a C int, not a pointer");
  }
  if (result.count != 0) {
    // As with a text, a null address is an answer of its own.
    if (raw.address == nullptr) return json::Value();
    return ReadElements(raw.address, *result.shape, result.count,
                        result.encoding, arena);
  }
  if (raw.address == nullptr) {
    throw Error("the function returned a null pointer");
  }
  return ReadValue(raw.address, *result.shape, arena);
}

namespace {

// Appends `value`'s text to `out`; fails once the line would pass the
// limit.
void Append(const json::Value& value, std::string* out) {
  if (!json::AppendTextWithin(value, kMaxAnswer, out)) FailTooLong("response");
}

}  // namespace

void AppendReport(std::span<const Argument> arguments, Arena* arena,
                  std::string* out) {
  out->push_back('[');
  std::string_view separator;
  for (const Argument& arg : arguments) {
    if (!arg.is_out) continue;
    out->append(separator).append("{\"name\": ");
    separator = ", ";
    Append(arg.name != nullptr ? *arg.name : json::Value::String(""), out);
    out->append(", \"data_type\": ");
    Append(*arg.data_type, out);
    out->append(", \"value\": ");
    Append(arg.counted ? ReadElements(arg.data, *arg.shape, arg.count,
                                      arg.encoding, arena)
                       : ReadValue(arg.data, *arg.shape, arena),
           out);
    out->push_back('}');
  }
  out->push_back(']');
}

void WriteAnswer(const RawResult& raw, const ResultSpec& result,
                 std::span<const Argument> arguments, Arena* arena,
                 std::string* out) {
  out->assign("{\"result\": ");
  Append(ReadResult(raw, result, arena), out);
  if (result.wants_errno) {
    out->append(", \"errno\": ").append(std::to_string(raw.error_number));
  }
  for (const Argument& arg : arguments) {
    if (arg.is_out) {
      out->append(", \"out_params\": ");
      AppendReport(arguments, arena, out);
      break;
    }
  }
  out->append("}\n");
  if (out->size() > kMaxAnswer) FailTooLong("response");
}
