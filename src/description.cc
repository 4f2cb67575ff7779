#include "description.h"

#include <string>

#include "members.h"
#include "shape.h"
#include "shape_cache.h"
#include "types.h"

void FailMissing(std::string_view key) {
  throw Error("'" + std::string(key) + "'");
}

ResultSpec DecodeResultSpec(const json::Value& info, const Place& where,
                            Dialect dialect, CountBudget* budget, Arena* arena,
                            ShapeCache* shapes) {
  ResultSpec result;  // Void, which the empty string means.
  if (info.is_string() && info.text().empty()) return result;
  if (!info.is_object()) {
    throw Error(where.Text() +
                " must be an object with data_type and is_pointer");
  }
  // The members that mean something, in one pass (the reader has kept one
  // member a key).
  const json::Value* data_type = nullptr;
  const json::Value* is_pointer = nullptr;
  const json::Value* is_text = nullptr;
  const json::Value* count = nullptr;
  const json::Value* wants_errno = nullptr;
  const json::Value* encoding = nullptr;
  const json::Value* exact = nullptr;
  for (const json::Member& member : info.object()) {
    std::string_view key = member.key;
    if (key == "data_type") {
      data_type = &member.value;
    } else if (key == "is_pointer") {
      is_pointer = &member.value;
    } else if (key == "is_text") {
      is_text = &member.value;
    } else if (key == "count") {
      count = &member.value;
    } else if (key == "errno") {
      wants_errno = &member.value;
    } else if (key == "encoding") {
      encoding = &member.value;
    } else if (key == "exact" && dialect == Dialect::kSession) {
      exact = &member.value;
    } else if (dialect == Dialect::kSession) {
      FailUnknownMember(key,
                        {"data_type", "is_pointer", "is_text", "count", "errno",
                         "encoding", "exact"},
                        where);
    }
  }
  // The call's own descriptor names a missing member alone, as the
  // contract says; a callback's description names it with its place.
  auto missing = [&](std::string_view key) {
    if (where.is_outermost()) FailMissing(key);
    throw Error(where.Message("'" + std::string(key) + "'"));
  };
  if (data_type == nullptr) missing("data_type");
  // The contract requires is_pointer beside its own type names and
  // structures; beside other names (the extension's among them) it may be
  // left out.
  bool needs_is_pointer = true;
  const Shape* shape;
  if (data_type->is_string()) {
    // A one-shot run knows the contract's names alone; a session knows the
    // others too, is_pointer optional beside them.
    const TypeEntry* entry = LookUpType(*data_type, TypeNames::kContract);
    needs_is_pointer = entry != nullptr;
    if (entry == nullptr && dialect == Dialect::kSession) {
      entry = LookUpType(*data_type, TypeNames::kAll);
    }
    shape = entry != nullptr ? &ScalarShape(entry->type) : nullptr;
    // A session's own type names: a structure's need is_pointer, as
    // structures do.
    if (shape == nullptr && dialect == Dialect::kSession && shapes != nullptr) {
      shape = shapes->Named(data_type->text());
      needs_is_pointer = shape != nullptr && shape->is_struct();
    }
  } else {
    shape = ShapeOf(*data_type, where, arena, shapes);
    needs_is_pointer = shape != nullptr;
  }
  if (shape == nullptr && dialect == Dialect::kSession) {
    throw Error(where.Message("unknown type " + TextForMessage(*data_type)));
  }
  result.in_table = shape != nullptr;
  result.shape = shape != nullptr ? shape : &ScalarShape(CType::kInt);
  if (is_pointer != nullptr) {
    result.is_pointer = is_pointer->Truth();
  } else if (needs_is_pointer) {
    missing("is_pointer");
  }
  if (is_text != nullptr && is_text->Truth()) {
    result.is_text = true;
    if (!(result.returns_address() && result.shape->is_char())) {
      throw Error(where.Message(
          "is_text is only for a char result with is_pointer true"));
    }
  }
  if (count != nullptr) {
    if (!result.in_table) {
      throw Error(where.Message(
          "count is only for a pointer result of a type of the table: " +
          TextForMessage(*data_type) + " is outside it, a C int"));
    }
    if (!result.returns_address() || result.is_void() || result.is_text) {
      throw Error(
          where.Message("count is only for a pointer result of a type other "
                        "than void, without is_text"));
    }
    result.count = ReadCount(*count, where);
    budget->Take(result.count, *result.shape, where, result.encoding);
  }
  if (encoding != nullptr) {
    result.encoding =
        ReadEncoding(encoding, *result.shape, result.count != 0, where);
  }
  result.wants_errno = wants_errno != nullptr && wants_errno->Truth();
  if (exact != nullptr) result.exact = ReadExact(*exact, where);
  result.plain_scalar = !result.shape->is_struct() && !result.is_pointer &&
                        !result.is_text && !result.is_void() && !result.exact &&
                        !IsWideType(result.shape->scalar->type);
  return result;
}

bool ReadExact(const json::Value& exact, const Place& where) {
  if (exact.kind() != json::Value::Kind::kBool) {
    throw Error(where.Message("exact must be true or false"));
  }
  return exact.bool_value();
}

ResultSpec KeptResultSpec::Decode(const json::Value& return_type,
                                  CountBudget* budget, Arena* arena,
                                  ShapeCache* shapes) {
  // An object's text, which the reader tells: the same text decodes the
  // same way, and a structure's lasting shape is the one kept for its text.
  std::string_view text = return_type.source();
  if (!text.empty() && text == text_) {
    if (decoded_.count != 0)
      budget->Take(decoded_.count, *decoded_.shape, kReturnType,
                   decoded_.encoding);
    return decoded_;
  }
  ResultSpec decoded = DecodeResultSpec(
      return_type, kReturnType, Dialect::kSession, budget, arena, shapes);
  if (!text.empty() && decoded.shape->lasting) {
    text_.assign(text);
    decoded_ = decoded;
  }
  return decoded;
}
