#include "request.h"

#include <new>
#include <type_traits>

#include "error.h"
#include "utf8.h"

namespace {

// "data_type must be a type name, not an array" for the two container kinds.
void RefuseContainerTypeName(const json::Value& data_type) {
  if (data_type.is_array()) {
    throw Error("data_type must be a type name, not an array");
  }
  if (data_type.is_object()) {
    throw Error("data_type must be a type name, not an object");
  }
}

[[noreturn]] void FailMissing(std::string_view key) {
  throw Error("'" + std::string(key) + "'");
}

const json::Value& Member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) FailMissing(key);
  return *member;
}

// The table entry that a parameter's data_type names.
const TypeEntry& ParamType(const json::Value& data_type) {
  RefuseContainerTypeName(data_type);
  const TypeEntry* entry = LookUpType(data_type);
  if (entry == nullptr) {
    throw Error("Unsupported parameter type: " + TextForm(data_type));
  }
  return *entry;
}

// A char passed by value: the text form of `value` as UTF-8 with a NUL, in
// the arena.
const char* MakeText(const json::Value& value, json::Arena* arena) {
  std::string_view text = value.is_string() ? arena->CopyText(value.text())
                                            : arena->CopyText(TextForm(value));
  if (utf8::HoldsSurrogate(text)) {
    throw Error("a char text holds a lone surrogate, which has no UTF-8 form");
  }
  return text.data();
}

// Arguments live in the arena, which never runs destructors.
static_assert(std::is_trivially_destructible_v<Argument>);

Argument ConvertParam(const json::Value& param, size_t* elements_left,
                      json::Arena* arena) {
  if (!param.is_object()) {
    throw Error(
        "Each parameter must be an object with type, is_pointer and value");
  }
  const json::Value& data_type = Member(param, "data_type");
  const json::Value& is_pointer = Member(param, "is_pointer");
  const json::Value& value = Member(param, "value");
  Argument arg;
  arg.entry = &ParamType(data_type);
  // With only the three members taken above there is no count to find.
  const json::Value* count =
      param.object().size() > 3 ? param.Find("count") : nullptr;
  if (count != nullptr) {
    arg.kind = Argument::Kind::kBox;
    arg.counted = MakeCountedBox(*count, value, *arg.entry, is_pointer.Truth(),
                                 elements_left, arena);
  } else if (is_pointer.Truth()) {
    arg.kind = Argument::Kind::kBox;
    ConvertIn(value, *arg.entry, &arg.value);
  } else if (arg.entry->type == CType::kChar) {
    arg.kind = Argument::Kind::kText;
    arg.text = MakeText(value, arena);
  } else {
    arg.kind = Argument::Kind::kValue;
    ConvertIn(value, *arg.entry, &arg.value);
  }
  return arg;
}

}  // namespace

ResultSpec DecodeResultSpec(const json::Value& info) {
  ResultSpec result;  // Void, which the empty string means.
  if (info.is_string() && info.text().empty()) return result;
  if (!info.is_object()) {
    throw Error("return_type must be an object with data_type and is_pointer");
  }
  const json::Value& data_type = Member(info, "data_type");
  RefuseContainerTypeName(data_type);
  const TypeEntry* entry = LookUpType(data_type);
  result.in_table = entry != nullptr;
  result.entry = entry != nullptr ? entry : &TypeEntryOf(CType::kInt);
  if (result.in_table) {
    result.is_pointer = Member(info, "is_pointer").Truth();
  } else if (const json::Value* is_pointer = info.Find("is_pointer")) {
    result.is_pointer = is_pointer->Truth();
  }
  if (const json::Value* is_text = info.Find("is_text")) {
    result.is_text = is_text->Truth();
    if (result.is_text && !(result.in_table && result.is_pointer &&
                            result.entry->type == CType::kChar)) {
      throw Error("is_text is only for a char result with is_pointer true");
    }
  }
  return result;
}

std::span<Argument> ConvertParams(const json::Value& params_data,
                                  json::Arena* arena) {
  if (!params_data.is_array()) {
    throw Error("params must be a list of parameter objects");
  }
  std::span<const json::Value> elements = params_data.array();
  auto* arguments = static_cast<Argument*>(
      arena->Allocate(elements.size() * sizeof(Argument)));
  size_t elements_left = kMaxCountedElements;
  for (size_t i = 0; i < elements.size(); ++i) {
    new (&arguments[i])
        Argument(ConvertParam(elements[i], &elements_left, arena));
  }
  if (elements.size() > kMaxArguments) {
    throw Error("too many parameters: " + std::to_string(elements.size()) +
                " (at most " + std::to_string(kMaxArguments) + ")");
  }
  return {arguments, elements.size()};
}
