#include "values.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "json_writer.h"
#include "record_layout.h"
#include "utf8.h"

namespace {

const Field* FindField(const Shape& shape, std::string_view name) {
  auto at = std::lower_bound(shape.by_name.begin(), shape.by_name.end(), name,
                             [](const Field* field, std::string_view key) {
                               return field->name < key;
                             });
  return at != shape.by_name.end() && (*at)->name == name ? *at : nullptr;
}

json::Value TextValue(std::string_view bytes, Arena* arena) {
  std::string wtf8;
  utf8::AppendEscapingInvalid(bytes, &wtf8);
  return json::Value::String(arena->CopyText(wtf8));
}

}  // namespace

namespace {

// Converts an integer `value` into the bit field `field` of the record at
// `out`: within the field's range, as a narrower integer type's value is.
void ConvertBitFieldInto(const json::Value& value, const Field& field,
                         void* out, const Place& where) {
  bool is_signed = IsSignedBitField(field);
  bool fits = false;
  uint64_t bits = 0;
  if (value.kind() == json::Value::Kind::kBool &&
      field.shape->scalar->type == CType::kBool) {
    fits = true;
    bits = value.bool_value();
  } else if (value.kind() == json::Value::Kind::kInteger && !value.is_big()) {
    // The range of `bits` bits: 0..2^bits-1, or -2^(bits-1)..2^(bits-1)-1.
    unsigned width = is_signed ? field.bits - 1 : field.bits;
    uint64_t top = width >= 64 ? UINT64_MAX : (uint64_t{1} << width) - 1;
    if (value.negative()) {
      fits = is_signed && value.magnitude() - 1 <= top;
    } else {
      fits = value.magnitude() <= top;
    }
    bits = value.LowBits();
  }
  if (!fits) {
    throw Error(where.Message("bit field '" + std::string(field.name) +
                              "' of " + std::to_string(field.bits) +
                              (is_signed ? " signed" : " unsigned") +
                              " bits cannot hold " + TextForMessage(value)));
  }
  WriteBitField(out, field, bits);
}

// Whether the members of `value` all name fields of one anonymous member
// of the union `shape`, which one value of the union may set together.
bool OneMemberOfUnion(const json::Value& value, const Shape& shape) {
  const Field* member = nullptr;
  for (const json::Member& each : value.object()) {
    const Field* field = FindField(shape, each.key);
    if (field == nullptr || field->within == nullptr ||
        (member != nullptr && field->within != member)) {
      return false;
    }
    member = field->within;
  }
  return true;
}

}  // namespace

void ConvertStructInto(const json::Value& value, const Shape& shape, void* out,
                       const Place& where) {
  if (!value.is_object()) {
    throw Error(where.Message(
        std::string("a ") + (shape.is_union ? "union" : "struct") +
        " value must be an object keyed by field names, not " +
        json::ToText(value).substr(0, 60)));
  }
  if (shape.is_union && value.object().size() > 1 &&
      !OneMemberOfUnion(value, shape)) {
    throw Error(where.Message("a union value sets one of its fields, not " +
                              std::to_string(value.object().size())));
  }
  size_t position = 0;
  for (const json::Member& member : value.object()) {
    // Hosts usually give the fields in their order: the field in the
    // member's position is tried before a search.
    const Field* field = position < shape.fields.size() &&
                                 shape.fields[position].name == member.key
                             ? &shape.fields[position]
                             : FindField(shape, member.key);
    ++position;
    // An unnamed field is no field a value names, "" as its key included.
    if (field == nullptr || field->name.empty()) [[unlikely]] {
      throw Error(where.Message(
          std::string("the ") + (shape.is_union ? "union" : "struct") +
          " has no field '" + std::string(member.key) + "'"));
    }
    char* at = static_cast<char*>(out) + field->offset;
    if (field->is_bit_field) [[unlikely]] {
      ConvertBitFieldInto(member.value, *field, out, where);
    } else if (field->count != 0 || field->flexible) {
      ConvertArrayInto(member.value, *field->shape, field->count, at, where);
    } else {
      ConvertInto(member.value, *field->shape, at, where);
    }
  }
}

void ConvertArrayInto(const json::Value& value, const Shape& shape,
                      size_t count, void* out, const Place& where) {
  if (shape.is_char()) {
    if (!value.is_string()) {
      throw Error(
          where.Message("a char array with a count takes a string value"));
    }
    std::string bytes;
    if (!utf8::AppendUnescaped(value.text(), &bytes)) {
      throw Error(where.Message(
          "a char text holds a lone surrogate, which has no UTF-8 form"));
    }
    // Room for the NUL too, but for an empty text in no room at all.
    if (bytes.size() + 1 > count && !(bytes.empty() && count == 0)) {
      throw Error(where.Message("the text needs " +
                                std::to_string(bytes.size() + 1) +
                                " bytes with its NUL, more than the "
                                "count of " +
                                std::to_string(count)));
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return;
  }
  if (!value.is_array()) {
    throw Error(where.Message("an array with a count takes an array value"));
  }
  std::span<const json::Value> values = value.array();
  if (values.size() > count) {
    throw Error(where.Message(std::to_string(values.size()) +
                              " values do not fit a count of " +
                              std::to_string(count)));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    ConvertInto(values[i], shape, static_cast<char*>(out) + i * shape.size,
                where);
  }
}

namespace {

// The value of the bit field `field` of the record at `record`.
json::Value BitFieldValue(const void* record, const Field& field) {
  uint64_t bits = ReadBitField(record, field);
  if (field.shape->scalar->type == CType::kBool) {
    return json::Value::Bool(bits != 0);
  }
  return IsSignedBitField(field)
             ? json::Value::Integer(static_cast<int64_t>(bits))
             : json::Value::Unsigned(bits);
}

// A record's value, as ReadValue reads it: each reading its own, so that
// the usual one tells nothing of exactness per field.
template <bool kExact>
[[gnu::noinline]] json::Value ReadRecord(const void* bytes, const Shape& shape,
                                         Arena* arena) {
  // The named fields alone: an unnamed bit field holds nothing.
  size_t named = shape.by_name.size();
  auto* members =
      static_cast<json::Member*>(arena->Allocate(named * sizeof(json::Member)));
  json::Member* next = members;
  for (const Field& field : shape.fields) {
    if (field.is_bit_field) [[unlikely]] {
      if (!field.name.empty()) {
        new (next++) json::Member(field.name, BitFieldValue(bytes, field));
      }
      continue;
    }
    const char* at = static_cast<const char*>(bytes) + field.offset;
    const Shape& field_shape = *field.shape;
    if (field.name.empty()) [[unlikely]] {
      // An anonymous member's fields are the record's own.
      json::Value inner = ReadValue(at, field_shape, arena, kExact);
      for (const json::Member& member : inner.object()) {
        new (next++) json::Member(member);
      }
      continue;
    }
    json::Value value;
    if (field.count != 0 || field.flexible) {
      value = ReadArray(at, field_shape, field.count, arena, kExact);
    } else if (!kExact && !field_shape.is_struct() &&
               !IsWideType(field_shape.scalar->type)) {
      // The usual field, a scalar, read without a call of its own.
      value = ReadBack(at, field_shape.scalar->type);
    } else {
      value = ReadValue(at, field_shape, arena, kExact);
    }
    new (next++) json::Member(field.name, value);
  }
  return json::Value::Object({members, named});
}

}  // namespace

json::Value ReadValue(const void* bytes, const Shape& shape, Arena* arena,
                      bool exact) {
  if (!shape.is_struct()) {
    return ReadScalar(bytes, shape.scalar->type, arena, exact);
  }
  return exact ? ReadRecord<true>(bytes, shape, arena)
               : ReadRecord<false>(bytes, shape, arena);
}

json::Value ReadArray(const void* bytes, const Shape& shape, size_t count,
                      Arena* arena, bool exact) {
  const auto* at = static_cast<const char*>(bytes);
  if (shape.is_char()) {
    size_t length = 0;
    while (length < count && at[length] != 0) ++length;
    return TextValue(std::string_view(at, length), arena);
  }
  auto* values =
      static_cast<json::Value*>(arena->Allocate(count * sizeof(json::Value)));
  for (size_t i = 0; i < count; ++i) {
    values[i] = ReadValue(at + i * shape.size, shape, arena, exact);
  }
  return json::Value::Array({values, count});
}
