#include "answer.h"

#include <vector>

#include "arrays.h"
#include "error.h"

void FailTooLong(std::string_view what) {
  throw Error("the " + std::string(what) + " would be longer than " +
              std::to_string(kMaxAnswer) + " bytes, the most an answer holds");
}

json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       json::Arena* arena) {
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
    return ReadArray(raw.address, *result.shape, result.count, arena);
  }
  if (raw.address == nullptr) {
    throw Error("the function returned a null pointer");
  }
  return ReadValue(raw.address, *result.shape, arena);
}

json::Value BuildReport(const json::Value& params_data,
                        std::span<const Argument> arguments,
                        json::Arena* arena) {
  std::vector<json::Value> entries;
  std::span<const json::Value> params = params_data.array();
  for (size_t i = 0; i < params.size(); ++i) {
    const json::Value& param = params[i];
    const Argument& box = arguments[i];
    // Conversion made a box exactly for the pointer parameters.
    if (box.kind != Argument::Kind::kBox) continue;
    const json::Value* is_in = param.Find("is_in");
    if (is_in == nullptr || is_in->Truth()) continue;
    const json::Value* name = param.Find("name");
    const json::Member members[] = {
        {"name", name != nullptr ? *name : json::Value::String("")},
        {"data_type", *param.Find("data_type")},
        {"value", box.count != 0
                      ? ReadArray(box.data, *box.shape, box.count, arena)
                      : ReadValue(box.data, *box.shape, arena)},
    };
    entries.push_back(json::Value::Object(
        arena->Copy(std::span<const json::Member>(members))));
  }
  return json::Value::Array(arena->Copy(std::span<const json::Value>(entries)));
}

std::string Answer(const RawResult& raw, const ResultSpec& result,
                   const json::Value& params_data,
                   std::span<const Argument> arguments, json::Arena* arena) {
  json::Value final_result = ReadResult(raw, result, arena);
  json::Value out_params = BuildReport(params_data, arguments, arena);
  std::string response;
  response.reserve(64);  // One allocation for a plain result.
  response.append("{\"result\": ");
  bool within = json::AppendTextWithin(final_result, kMaxAnswer, &response);
  if (within && result.wants_errno) {
    response.append(", \"errno\": ").append(std::to_string(raw.error_number));
  }
  if (within && !out_params.array().empty()) {
    response.append(", \"out_params\": ");
    within = json::AppendTextWithin(out_params, kMaxAnswer, &response);
  }
  if (!within) FailTooLong("response");
  response.append("}\n");
  return response;
}
