#include "description.h"

#include <string>

#include "shape.h"
#include "types.h"

void FindMembers(
    const json::Value& object, size_t required,
    std::initializer_list<std::pair<std::string_view, const json::Value**>>
        wanted) {
  if (object.object().size() <= required) return;
  for (const json::Member& member : object.object()) {
    for (const auto& [key, found] : wanted) {
      if (member.key == key) *found = &member.value;
    }
  }
}

void FailMissing(std::string_view key) {
  throw Error("'" + std::string(key) + "'");
}

ResultSpec DecodeResultSpec(const json::Value& info, const Place& where,
                            CountBudget* budget, Arena* arena,
                            ShapeCache* shapes) {
  ResultSpec result;  // Void, which the empty string means.
  if (info.is_string() && info.text().empty()) return result;
  if (!info.is_object()) {
    throw Error(where.Text() +
                " must be an object with data_type and is_pointer");
  }
  // The call's own descriptor names a missing member alone, as the
  // contract says; a callback's description names it with its place.
  auto required = [&](std::string_view key) -> const json::Value& {
    const json::Value* member = info.Find(key);
    if (member == nullptr) {
      if (where.is_outermost()) FailMissing(key);
      throw Error(where.Message("'" + std::string(key) + "'"));
    }
    return *member;
  };
  const json::Value& data_type = required("data_type");
  const Shape* shape = ShapeOf(data_type, where, arena, shapes);
  result.in_table = shape != nullptr;
  result.shape = shape != nullptr ? shape : &ScalarShape(CType::kInt);
  // The contract requires is_pointer beside its own type names; beside
  // other names (the extension's among them) it may be left out.
  bool contract_name = false;
  LookUpType(data_type, &contract_name);
  if (data_type.is_object() || contract_name) {
    result.is_pointer = required("is_pointer").Truth();
  } else if (const json::Value* is_pointer = info.Find("is_pointer")) {
    result.is_pointer = is_pointer->Truth();
  }
  const json::Value* is_text = nullptr;
  const json::Value* count = nullptr;
  const json::Value* wants_errno = nullptr;
  FindMembers(
      info, 2,
      {{"is_text", &is_text}, {"count", &count}, {"errno", &wants_errno}});
  if (is_text != nullptr && is_text->Truth()) {
    result.is_text = true;
    if (!(result.returns_address() && result.shape->is_char())) {
      throw Error(where.Message(
          "is_text is only for a char result with is_pointer true"));
    }
  }
  if (count != nullptr) {
    if (!result.returns_address() || result.is_void() || result.is_text) {
      throw Error(
          where.Message("count is only for a pointer result of a type other "
                        "than void, without is_text"));
    }
    result.count = ReadCount(*count, where);
    budget->Take(result.count, *result.shape, where);
  }
  result.wants_errno = wants_errno != nullptr && wants_errno->Truth();
  return result;
}
