/*
 * Walks the request's parameters beside their converted arguments and turns each box marked as an
 * output into a JSON object, collecting the objects in order for the array it returns.
 */
#include "out_params.h"

json::Value BuildReport(const json::Value& params_data,
                        const std::vector<Argument>& converted_params,
                        json::Arena* arena) {
  std::vector<json::Value> entries;
  std::span<const json::Value> params = params_data.array();
  for (size_t i = 0; i < params.size(); ++i) {
    const json::Value& param = params[i];
    // Paired by index alone, so converted_params needs an entry for every parameter, including
    // those skipped below.
    const Argument& box = converted_params[i];
    // Conversion made a box exactly for the pointer parameters.
    if (box.kind != Argument::Kind::kBox) continue;
    const json::Value* is_in = param.Find("is_in");
    if (is_in == nullptr || is_in->Truth()) continue;
    const json::Value* name = param.Find("name");
    const json::Member members[] = {
        {"name", name != nullptr ? *name : json::Value::String("")},
        {"data_type", *param.Find("data_type")},
        {"value", box.counted.count != 0
                      ? ReadCountedBox(box.counted, box.entry->type, arena)
                      : ReadBack(box.value.bytes, box.entry->type)},
    };
    // The members array ends with this iteration, so the object is built on a copy in the arena.
    entries.push_back(json::Value::Object(
        arena->Copy(std::span<const json::Member>(members))));
  }
  return json::Value::Array(arena->Copy(std::span<const json::Value>(entries)));
}
