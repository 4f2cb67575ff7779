#include "record.h"

#include <ffi.h>

#include <algorithm>
#include <string>

#include "error.h"
#include "members.h"
#include "record_layout.h"
#include "stand_in.h"

namespace {

const Shape* BuildStruct(const json::Value& descriptions,
                         const RecordRules& rules, const Place& where,
                         Arena* arena, const NamedTypes* names);

// An alignment member: a power of two from 1 to 4096.
size_t ReadAlignment(const json::Value& value, const std::string& what,
                     const Place& where) {
  // The kind, sign and size tests come first, so the magnitude is judged only for a plain
  // non-negative integer. `m & (m - 1)` clears the lowest set bit: 16 & 15 is 0 and passes, 12 &
  // 11 is 8 and fails. Zero would pass that test too, so the lower bound of 1 has to exclude it.
  bool in_range = value.kind() == json::Value::Kind::kInteger &&
                  !value.negative() && !value.is_big() &&
                  value.magnitude() >= 1 && value.magnitude() <= 4096 &&
                  (value.magnitude() & (value.magnitude() - 1)) == 0;
  if (!in_range) {
    throw Error(where.Message(what + " must be a power of two from 1 to 4096"));
  }
  return value.magnitude();
}

// A field's shape: a type name, or a record built in `arena`.
const Shape* FieldShape(const json::Value& data_type, const Place& where,
                        Arena* arena, const NamedTypes* names) {
  if (RecordFields(data_type) != nullptr) {
    return BuildRecord(data_type, where, arena, names);
  }
  if (data_type.is_array() || data_type.is_object()) {
    RefuseDescription(data_type, where);
  }
  // A null result means the type is not supported; ReadField turns it into an error that quotes
  // the field.
  return NamedShape(data_type, names);
}

// Whether a bit field may have the type `type`: an integer of at most 64
// bits.
bool TakesBits(CType type) {
  return type != CType::kVoid && type != CType::kFloat &&
         type != CType::kDouble && !IsWideType(type);
}

// Reads a field's "bits" into `field`.
void ReadBits(const json::Value& bits, const std::string& quoted,
              const Place& where, Field* field) {
  // A record is ruled out first, since `scalar` is read only for a shape that is no record.
  if (field->shape->is_struct() || !TakesBits(field->shape->scalar->type)) {
    throw Error(where.Message("bit field " + quoted +
                              " needs an integer type of at most 64 bits"));
  }
  // A field without a count and one with a count of 0 both pass here; BuildStruct refuses the
  // second by its `flexible` mark.
  if (field->count != 0) {
    throw Error(where.Message("bit field " + quoted + " cannot be an array"));
  }
  // C's _Bool bit field holds one bit.
  size_t width =
      field->shape->scalar->type == CType::kBool ? 1 : 8 * field->shape->size;
  // The width itself is allowed: an int of 4 bytes takes 0 to 32 bits, a bool 0 or 1.
  bool in_range = bits.kind() == json::Value::Kind::kInteger &&
                  !bits.negative() && !bits.is_big() &&
                  bits.magnitude() <= width;
  if (!in_range) {
    throw Error(where.Message("bits of " + quoted +
                              " must be an integer from " + "0 to " +
                              std::to_string(width)));
  }
  if (bits.magnitude() == 0 && !field->name.empty()) {
    throw Error(where.Message("a bit field of width 0 has no name: " + quoted));
  }
  field->is_bit_field = true;
  field->bits = static_cast<unsigned>(bits.magnitude());
}

// Reads one field of a record's description into `field`.
void ReadField(const json::Value& description, const Place& where, Arena* arena,
               const NamedTypes* names, Field* field) {
  const json::Value* name = description.Find("name");
  const json::Value* bits = description.Find("bits");
  // An unnamed field is a bit field, or an anonymous member (a record).
  bool unnamed = name == nullptr;
  // An empty name is refused rather than taken as a missing one, so from here on an empty
  // `field->name` means that the description gave none. ReadBits and FieldsByName rely on this.
  if (name != nullptr && (!name->is_string() || name->text().empty())) {
    throw Error(where.Message("a struct field needs a name"));
  }
  if (!unnamed) field->name = name->text();
  std::string quoted;
  if (unnamed) {
    quoted = "(unnamed)";
  } else {
    quoted.append("'").append(field->name).append("'");
  }
  // A member a field does not know would change the layout if it meant
  // anything: it is refused, never dropped.
  std::string label = "struct field " + quoted;
  RefuseUnknownMembers(description,
                       {"name", "data_type", "count", "bits", "align"},
                       Place(label, 0, &where));
  const json::Value* data_type = description.Find("data_type");
  if (data_type == nullptr) {
    throw Error(where.Message("struct field " + quoted + " needs a data_type"));
  }
  field->shape = FieldShape(*data_type, where, arena, names);
  if (field->shape == nullptr) {
    throw Error(
        where.Message("struct field " + quoted +
                      " has an unsupported type: " + TextForm(*data_type)));
  }
  if (field->shape->is_void()) {
    throw Error(where.Message("struct field " + quoted + " cannot be void"));
  }
  // This has to wait until the shape is known. Without a name and bits, {"data_type": "int"} is
  // refused, while a nested record is accepted as an anonymous member, though not as an array of
  // them.
  if (unnamed && bits == nullptr &&
      (!field->shape->is_struct() || description.Find("count") != nullptr)) {
    throw Error(where.Message("a struct field needs a name"));
  }
  if (const json::Value* count = description.Find("count")) {
    std::string count_label = "field " + quoted;
    // 0: a flexible array, which BuildStruct finds last.
    field->count = ReadCount(*count, Place(count_label, 0, &where), 0);
    field->flexible = field->count == 0;
  }
  // The shape and count must already be set, as ReadBits checks both; the align step below in turn
  // needs the width read here.
  if (bits != nullptr) ReadBits(*bits, quoted, where, field);
  if (const json::Value* align = description.Find("align")) {
    if (field->is_bit_field && field->bits == 0) {
      throw Error(where.Message("a bit field of width 0 takes no align"));
    }
    field->align = ReadAlignment(*align, "align of " + quoted, where);
  }
}

// Whether libffi lays out a record of these rules and fields as C does: a
// structure of plain fields, nothing asked of their alignment, no record
// among them that was laid out here (whose stand-in libffi would place at
// other offsets than its eightbytes).
bool LibffiLaysOut(std::span<const Field> fields, const RecordRules& rules) {
  if (rules.is_union || rules.pack != 0 || rules.packed || rules.align != 0) {
    return false;
  }
  // Looking at the direct fields is enough: a record holding one with `laid_out_here` is laid out
  // here as well and gets the mark itself, so it passes up through any depth of nesting.
  return std::none_of(fields.begin(), fields.end(), [](const Field& field) {
    return field.is_bit_field || field.align != 0 ||
           field.shape->laid_out_here || field.flexible;
  });
}

// libffi's description of a structure of `fields`, each fixed array given
// as its elements one after another (as C lays it out and passes it), and
// where each field starts.
void LayOut(std::span<Field> fields, const Place& where, Arena* arena,
            Shape* shape) {
  // For a char followed by an int[2] there are 3 elements: the types are char, int, int and the
  // offsets 0, 4, 8. The second field starts at element 1, so it gets offset 4.
  size_t elements = 0;
  for (const Field& field : fields) elements += field.elements();
  auto** element_types = static_cast<ffi_type**>(
      arena->Allocate((elements + 1) * sizeof(ffi_type*)));
  auto* offsets =
      static_cast<size_t*>(arena->Allocate(elements * sizeof(size_t)));
  size_t next = 0;
  for (const Field& field : fields) {
    for (size_t i = 0; i < field.elements(); ++i) {
      element_types[next++] = field.shape->ffi;
    }
  }
  // libffi finds the end of the element list by this null, hence the one extra slot allocated
  // above.
  element_types[elements] = nullptr;
  auto* type = static_cast<ffi_type*>(arena->Allocate(sizeof(ffi_type)));
  *type = ffi_type{0, 0, FFI_TYPE_STRUCT, element_types};
  // The type goes in with size and alignment 0; this call fills them in along with the offsets, so
  // they can be read only after it succeeds.
  if (ffi_get_struct_offsets(FFI_DEFAULT_ABI, type, offsets) != FFI_OK) {
    throw Error(where.Message("libffi cannot lay out the struct"));
  }
  next = 0;
  for (Field& field : fields) {
    field.offset = offsets[next];
    next += field.elements();
  }
  shape->ffi = type;
  shape->size = type->size;
  shape->align = type->alignment;
}

// The fields a value of a record of `fields` names, sorted by name: its
// named fields, and those of its anonymous members at its own offsets.
// Throws Error for a name given twice, and for a record without any.
std::span<const Field* const> FieldsByName(std::span<const Field> fields,
                                           const char* record,
                                           const Place& where, Arena* arena) {
  // This count must match what the loop below stores, as it sizes the array. An anonymous member
  // adds its whole `by_name`, which already includes names from anonymous members deeper inside
  // it.
  size_t count = 0;
  for (const Field& field : fields) {
    if (!field.name.empty()) ++count;
    if (field.is_anonymous()) count += field.shape->by_name.size();
  }
  if (count == 0) {
    throw Error(where.Message(std::string("a ") + record +
                              " needs a field with a name"));
  }
  auto** by_name =
      static_cast<const Field**>(arena->Allocate(count * sizeof(Field*)));
  size_t next = 0;
  for (const Field& field : fields) {
    if (!field.name.empty()) by_name[next++] = &field;
    if (!field.is_anonymous()) continue;
    for (const Field* inner : field.shape->by_name) {
      // The inner field is copied, not changed, because its own record still needs offsets counted
      // from its own start. With the anonymous member at byte 8, an inner bit offset of 3 becomes
      // 67 in the copy.
      auto* reached = static_cast<Field*>(arena->Allocate(sizeof(Field)));
      new (reached) Field(*inner);
      reached->offset += field.offset;
      reached->bit_offset += 8 * field.offset;
      reached->within = &field;
      by_name[next++] = reached;
    }
  }
  // Sorting puts equal names side by side, so comparing neighbours finds every duplicate,
  // including one between a field and a name reached through an anonymous member.
  std::sort(by_name, by_name + count,
            [](const Field* a, const Field* b) { return a->name < b->name; });
  for (size_t i = 1; i < count; ++i) {
    if (by_name[i - 1]->name == by_name[i]->name) {
      throw Error(where.Message("two struct fields are named '" +
                                std::string(by_name[i]->name) + "'"));
    }
  }
  return {by_name, count};
}

const Shape* BuildStruct(const json::Value& descriptions,
                         const RecordRules& rules, const Place& where,
                         Arena* arena, const NamedTypes* names) {
  std::span<const json::Value> items = descriptions.array();
  const char* record = rules.is_union ? "union" : "struct";
  if (!descriptions.is_array() || items.empty()) {
    throw Error(where.Message(std::string("a ") + record +
                              " needs an array of at least one field"));
  }
  auto* fields =
      static_cast<Field*>(arena->Allocate(items.size() * sizeof(Field)));
  std::span<Field> field_span(fields, items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // The arena's memory is raw, so each Field is constructed before ReadField fills it. The name
    // index later points into this array, so it must stay where it is.
    new (&fields[i]) Field();
    if (!items[i].is_object()) {
      throw Error(
          where.Message("a struct field must be an object with name and "
                        "data_type"));
    }
    ReadField(items[i], where, arena, names, &fields[i]);
  }
  // This also catches a bit field with a count of 0, which ReadBits lets through.
  for (size_t i = 0; i < items.size(); ++i) {
    if (fields[i].flexible &&
        (rules.is_union || i + 1 != items.size() || fields[i].is_bit_field)) {
      throw Error(where.Message(
          "a count of 0 is a flexible array, the last field of a struct"));
    }
  }
  // Depth comes from the finished shapes, not from counting calls, so a field whose shape was
  // found by name counts with the depth it carries.
  unsigned depth = 1;
  for (const Field& field : field_span) {
    depth = std::max(depth, field.shape->depth + 1);
  }
  if (depth > kMaxRecordDepth) {
    throw Error(where.Message("records nest deeper than " +
                              std::to_string(kMaxRecordDepth) + " levels"));
  }
  auto* shape = static_cast<Shape*>(arena->Allocate(sizeof(Shape)));
  new (shape) Shape();
  shape->depth = depth;
  shape->fields = field_span;
  shape->is_union = rules.is_union;
  shape->values = 0;
  for (const Field& field : field_span) {
    shape->values += field.elements() * field.shape->values;
    // Checked after each addition and before layout, since LayOut allocates an entry for each
    // array element. An array of 10 records with 3 values each adds 30.
    if (shape->values > kMaxStructValues) {
      throw Error(where.Message("a struct holds at most " +
                                std::to_string(kMaxStructValues) + " values"));
    }
  }
  if (LibffiLaysOut(field_span, rules)) {
    LayOut(field_span, where, arena, shape);
  } else {
    // The alignment from the fields alone, kept apart from the one the record asks for: a struct
    // of one int with "align": 16 has 4 here and 16 in `shape->align`.
    size_t natural_align;
    LayOutRecord(field_span, rules, shape, kNativeUnnamedBitFields,
                 &natural_align);
    // StandInType is given the shape itself, so its size, field offsets and `packed` are set
    // before that call.
    shape->packed = rules.packed;
    shape->ffi = StandInType(*shape, natural_align, arena);
    shape->laid_out_here = true;
  }
  // This must follow the layout: fields of anonymous members are copied with offsets added up at
  // this moment, and later changes would not reach the copies.
  shape->by_name = FieldsByName(field_span, record, where, arena);
  return shape;
}

}  // namespace

// When both members are present "struct" is returned; BuildRecord reports the conflict. The value
// found may be of any kind, as BuildStruct checks that it is an array.
const json::Value* RecordFields(const json::Value& data_type) {
  if (!data_type.is_object()) return nullptr;
  const json::Value* fields = data_type.Find("struct");
  return fields != nullptr ? fields : data_type.Find("union");
}

const Shape* BuildRecord(const json::Value& data_type, const Place& where,
                         Arena* arena, const NamedTypes* names) {
  RefuseUnknownMembers(data_type,
                       {"struct", "union", "pack", "packed", "align"},
                       Place("data_type", 0, &where));
  const json::Value* fields = data_type.Find("struct");
  RecordRules rules;
  if (const json::Value* union_fields = data_type.Find("union")) {
    if (fields != nullptr) {
      throw Error(where.Message("a record is a struct or a union, not both"));
    }
    fields = union_fields;
    rules.is_union = true;
  }
  // ReadAlignment never returns 0, so 0 in the rules can only mean that nothing was asked. Any
  // given "pack" or "align", even 1, therefore keeps the record from libffi's layout, while
  // "packed": false does not.
  if (const json::Value* pack = data_type.Find("pack")) {
    rules.pack = ReadAlignment(*pack, "pack", where);
  }
  if (const json::Value* packed = data_type.Find("packed")) {
    if (packed->kind() != json::Value::Kind::kBool) {
      throw Error(where.Message("packed must be true or false"));
    }
    rules.packed = packed->bool_value();
  }
  if (const json::Value* align = data_type.Find("align")) {
    rules.align = ReadAlignment(*align, "align", where);
  }
  // `fields` is non-null only if the description has "struct" or "union", so a caller must check
  // with RecordFields first, as FieldShape does.
  return BuildStruct(*fields, rules, where, arena, names);
}
