#include "callback_signature.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "answer.h"
#include "json_writer.h"
#include "members.h"
#include "types.h"

namespace {

// `description` without its name, and with a count that names a parameter
// made 1 (each call counts its own), in `arena`.
json::Value AsOneResult(const json::Value& description, Arena* arena) {
  std::span<const json::Member> members = description.object();
  auto* kept = static_cast<json::Member*>(
      arena->Allocate(members.size() * sizeof(json::Member)));
  size_t count = 0;
  for (const json::Member& member : members) {
    if (member.key == "name") continue;
    json::Value value = member.value;
    if (member.key == "count" && value.is_string()) {
      value = json::Value::Unsigned(1);
    }
    new (&kept[count++]) json::Member(member.key, value);
  }
  return json::Value::Object({kept, count});
}

// Whether a parameter described as `param` is an integer passed by value,
// which may count another's elements.
bool CountsElements(const ResultSpec& param) {
  if (param.is_pointer || param.shape->is_struct()) return false;
  switch (param.shape->scalar->type) {
    case CType::kVoid:
    case CType::kFloat:
    case CType::kDouble:
    case CType::kLongDouble:
    case CType::kBool:
      return false;
    default:
      return !IsWideType(param.shape->scalar->type);
  }
}

// Points each parameter whose count names another parameter ("count":
// "len"; a pointer's, as a counted result is) at it: an integer by value.
// Throws Error, naming `callback`, for a name no parameter has, or one of
// another kind.
void ResolveNamedCounts(
    std::span<const json::Value> descriptions,
    const std::vector<std::pair<size_t, std::string_view>>& named,
    const Place& callback, CallbackSignature* out) {
  out->count_from.assign(descriptions.size(), -1);
  for (const auto& [counted, name] : named) {
    const Place place("parameter", counted + 1, &callback);
    for (size_t j = 0; j < descriptions.size(); ++j) {
      const json::Value* other = descriptions[j].Find("name");
      if (other != nullptr && other->is_string() && other->text() == name) {
        if (!CountsElements(out->params[j])) {
          throw Error(place.Message("its count '" + std::string(name) +
                                    "' is no integer passed by value"));
        }
        out->count_from[counted] = static_cast<int>(j);
      }
    }
    if (out->count_from[counted] < 0) {
      throw Error(place.Message("its count names no parameter: '" +
                                std::string(name) + "'"));
    }
  }
}

// Whether two shapes are laid out and read alike: the same scalar type, or
// structures of the same fields at the same places.
bool SameShape(const Shape* a, const Shape* b) {
  if (a == b) return true;
  if (a->is_struct() != b->is_struct()) return false;
  if (!a->is_struct()) return a->scalar->type == b->scalar->type;
  if (a->size != b->size || a->align != b->align ||
      a->is_union != b->is_union || a->fields.size() != b->fields.size()) {
    return false;
  }
  for (size_t i = 0; i < a->fields.size(); ++i) {
    const Field& x = a->fields[i];
    const Field& y = b->fields[i];
    if (x.name != y.name || x.offset != y.offset || x.count != y.count ||
        x.flexible != y.flexible || x.is_bit_field != y.is_bit_field ||
        x.bits != y.bits || x.bit_offset != y.bit_offset ||
        !SameShape(x.shape, y.shape)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadCallbackSignature(const json::Value& function, const json::Value* name,
                           const Place& where, Arena* arena, ShapeCache* shapes,
                           CallbackSignature* out) {
  if (name == nullptr) throw Error(where.Message("a callback needs a name"));
  const json::Value* params = function.Find("params");
  const json::Value* return_type = function.Find("return_type");
  if (params == nullptr || !params->is_array() || return_type == nullptr) {
    throw Error(
        where.Message("a callback's function must be an object with "
                      "params (an array) and return_type"));
  }
  RefuseUnknownMembers(function, {"params", "return_type"},
                       Place("function", 0, &where));
  // The name alone must leave its line within the limit (the arguments
  // are looked at as each line is made).
  constexpr size_t kLineAroundName = sizeof "{\"callback\": , \"args\": []}\n";
  if (!json::AppendTextWithin(*name, kMaxAnswer - kLineAroundName,
                              &out->name_json)) {
    throw Error(where.Message("a callback's name must leave its line within " +
                              std::to_string(kMaxAnswer) + " bytes"));
  }
  out->label = "callback '" + TextForm(*name) + "'";
  // Faults in the descriptions name the callback and their own place in
  // it ("parameter 1: callback 'f': parameter 2: ...").
  const Place callback(out->label, 0, &where);
  // The counts are checked here; each call reads within a budget of its
  // own.
  CountBudget budget;
  std::span<const json::Value> descriptions = params->array();
  std::vector<std::pair<size_t, std::string_view>> named_counts;
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const Place place("parameter", i + 1, &callback);
    // errno belongs to a call's own result, not to what a callback is given.
    RefuseUnknownMembers(descriptions[i],
                         {"data_type", "is_pointer", "is_text", "count",
                          "encoding", "exact", "name"},
                         place);
    // A count may name the parameter that counts the elements at each call
    // ("count": "len"): read as a pointer without one, counted then.
    // A name is what such a count names, and nothing to a result.
    json::Value description = descriptions[i];
    const json::Value* count = description.Find("count");
    if (count != nullptr && count->is_string()) {
      named_counts.emplace_back(i, count->text());
    }
    if (description.Find("name") != nullptr ||
        (count != nullptr && count->is_string())) {
      description = AsOneResult(description, arena);
    }
    out->params.push_back(DecodeResultSpec(
        description, place, Dialect::kSession, &budget, arena, shapes));
    if (out->params.back().is_void()) {
      throw Error(place.Message("a callback parameter cannot be void"));
    }
  }
  if (!named_counts.empty()) {
    ResolveNamedCounts(descriptions, named_counts, callback, out);
  }
  // What a callback returns is converted from the host's value: the members
  // that tell how to read a result mean nothing there.
  const Place result_place("return_type", 0, &callback);
  RefuseUnknownMembers(*return_type, {"data_type", "is_pointer"}, result_place);
  out->result = DecodeResultSpec(*return_type, result_place, Dialect::kSession,
                                 &budget, arena, shapes);
  out->depth = out->result.shape->depth;
  for (const ResultSpec& param : out->params) {
    out->depth = std::max(out->depth, param.shape->depth);
  }
}

bool SameReading(const ResultSpec& a, const ResultSpec& b) {
  return a.returns_address() == b.returns_address() && a.is_text == b.is_text &&
         a.count == b.count && a.encoding == b.encoding &&
         SameShape(a.shape, b.shape);
}
