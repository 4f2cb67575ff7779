#include "out_params.h"

json::Value BuildReport(const json::Value& params_data,
                        const std::vector<Argument>& converted_params) {
  json::Value report = json::Value::MakeArray();
  const json::Value::Array& params = params_data.array();
  for (size_t i = 0; i < params.size(); ++i) {
    const json::Value& param = params[i];
    const json::Value* is_in = param.Find("is_in");
    if (is_in == nullptr || is_in->Truth()) continue;
    if (!param.Find("is_pointer")->Truth()) continue;
    const Argument& box = converted_params[i];
    const json::Value* name = param.Find("name");
    json::Value entry = json::Value::MakeObject();
    entry.Set("name", name != nullptr ? *name : json::Value::String(""));
    entry.Set("data_type", *param.Find("data_type"));
    entry.Set("value", ReadBack(box.value.bytes, box.entry->type));
    report.Append(std::move(entry));
  }
  return report;
}
