#include "c_description.h"

#include <type_traits>
#include <vector>

#include "error.h"
#include "json.h"
#include "json_writer.h"

namespace c {
namespace {

std::string Quoted(std::string_view text) {
  return json::ToText(json::Value::String(text));
}

// A char by value is a byte to a call, not a text: signed or not as the
// platform's char is.
std::string ScalarName(const Type& type) {
  // Only a plain char changes. DataTypeOf does not come through here, so char elements keep the
  // name "char".
  if (type.name == "char") {
    return std::is_signed_v<char> ? "signed char" : "unsigned char";
  }
  return type.name;
}

bool IsChar(const TypeRef& type) {
  return type->kind == Type::Kind::kScalar && type->name == "char";
}

// Whether a pointer to `target` is only an address to a call.
bool IsAddressOnly(const TypeRef& target) {
  switch (target->kind) {
    case Type::Kind::kScalar:
      return false;
    case Type::Kind::kStruct:
      // The answer can change: the field list is shared, so a structure completed later turns from
      // an address into something read through.
      return !target->is_complete_struct();
    default:
      return true;  // void, pointers, arrays, functions.
  }
}

// What a callback is given, or a function returns, for a pointer it only
// holds: an address.
constexpr std::string_view kAddress =
    R"({"data_type": "unsigned long", "is_pointer": false})";

// A parameter's pointer that the call only passes: an address, or null.
constexpr std::string_view kPointer =
    R"({"data_type": "void", "is_pointer": true})";

// Whether a pointer to `target` points at bytes: void, or a byte type
// other than char (whose pointers are texts).
bool IsBytes(const TypeRef& target) {
  if (target->kind == Type::Kind::kVoid) return true;
  if (target->kind != Type::Kind::kScalar) return false;
  const std::string& name = target->name;
  return name == "unsigned char" || name == "signed char" ||
         name == "uint8_t" || name == "int8_t";
}

[[noreturn]] void FailIncomplete(const Type& type) {
  throw Error("c: " + type.name +
              " is used by value, but its fields are not declared");
}

// `type`, unless a value of it means nothing to a call (a _Float128 where
// the platform has none, a block): then a fault saying why.
const TypeRef& Usable(const TypeRef& type) {
  if (!type->unusable.empty()) throw Error("c: " + type->unusable);
  return type;
}

std::string RecordDescription(const TypeRef& type, bool expand);

// The data_type of a value of `type` in a field, an element or a box: a
// scalar's name, a structure's (or its description, when it has none or
// `expand` asks for it), an address for a pointer.
std::string DataTypeOf(const TypeRef& type, bool expand = false) {
  switch (Usable(type)->kind) {
    case Type::Kind::kScalar:
      return Quoted(type->name);
    case Type::Kind::kStruct:
      if (!type->is_complete_struct()) FailIncomplete(*type);
      return type->name.empty() || expand ? RecordDescription(type, expand)
                                          : Quoted(type->name);
    case Type::Kind::kPointer:
      return Quoted("unsigned long");
    default:
      throw Error("c: a field or an element of this type has no value");
  }
}

// The description of what a callback is given or returns (a callback's
// DESC): values as themselves, texts, values read through a pointer, and
// addresses.
std::string CallbackDescription(const TypeRef& type, bool result) {
  switch (Usable(type)->kind) {
    case Type::Kind::kVoid:
      return R"("")";
    case Type::Kind::kScalar:
      return R"({"data_type": )" + Quoted(ScalarName(*type)) +
             R"(, "is_pointer": false})";
    case Type::Kind::kStruct:
      return R"({"data_type": )" + DataTypeOf(type) +
             R"(, "is_pointer": false})";
    case Type::Kind::kPointer:
      if (result || IsAddressOnly(type->target)) return std::string(kAddress);
      if (IsChar(type->target)) {
        return R"({"data_type": "char", "is_pointer": true, "is_text": true})";
      }
      return R"({"data_type": )" + DataTypeOf(type->target) +
             R"(, "is_pointer": true})";
    default:
      return std::string(kAddress);
  }
}

// What a callback is given for `param`, the `position`th (from 1), marked
// _In_reads_(N): as many elements as N says (`count`, a number or the name
// of the parameter that tells it at each call), a text or bytes without a
// NUL for the byte types.
std::string ReadsDescription(const Param& param, size_t position,
                             const std::string& count) {
  const TypeRef& type = param.type;
  const TypeRef* target =
      type->kind == Type::Kind::kPointer ? &type->target : nullptr;
  if (target == nullptr || (!IsBytes(*target) && IsAddressOnly(*target))) {
    throw Error("c: a callback's parameter " + std::to_string(position) +
                " is marked _In_reads_, which counts the values a pointer "
                "points at, and it points at none");
  }
  if (IsChar(*target)) {
    return R"({"data_type": "char", "is_pointer": true, "count": )" + count +
           "}";
  }
  if (IsBytes(*target)) {
    return R"({"data_type": "unsigned char", "is_pointer": true, "count": )" +
           count + R"(, "encoding": "base64"})";
  }
  return R"({"data_type": )" + DataTypeOf(*target) +
         R"(, "is_pointer": true, "count": )" + count + "}";
}

}  // namespace

std::string FunctionDescription(const Type& function) {
  // The parameters that _In_reads_ names, which their descriptions name.
  std::vector<bool> named(function.params.size(), false);
  for (size_t i = 0; i < function.params.size(); ++i) {
    const std::string& reads = function.params[i].reads;
    if (reads.empty()) continue;
    size_t j = 0;
    while (j < function.params.size() && function.params[j].name != reads) ++j;
    if (j == function.params.size()) {
      throw Error("c: _In_reads_(" + reads + ") of a callback's parameter " +
                  std::to_string(i + 1) + " names none of its parameters");
    }
    named[j] = true;
  }
  std::string text = R"({"params": [)";
  for (size_t i = 0; i < function.params.size(); ++i) {
    if (i > 0) text += ", ";
    const Param& param = function.params[i];
    std::string description;
    if (!param.reads.empty()) {
      description = ReadsDescription(param, i + 1, Quoted(param.reads));
    } else if (param.reads_count != 0) {
      description =
          ReadsDescription(param, i + 1, std::to_string(param.reads_count));
    } else {
      description = CallbackDescription(param.type, false);
    }
    if (named[i]) {
      description.insert(description.size() - 1,
                         R"(, "name": )" + Quoted(param.name));
    }
    text += description;
  }
  return text + R"(], "return_type": )" +
         CallbackDescription(function.target, true) + "}";
}

namespace {

// A box's members after its data_type: whether it is reported, by how it
// is marked.
std::string BoxMembers(bool is_const, Annotation annotation) {
  // const wins over the mark: a const target is an input even under _Out_. Without const, _Out_
  // and no mark give the same "is_in": false.
  bool input = is_const || annotation == Annotation::kIn;
  return input ? "" : R"(, "is_in": false)";
}

// Bytes through a pointer or in an array: base64 on the wire, as many as
// `count` says ("null": as many as the argument's).
std::string Bytes(const std::string& count, bool is_const,
                  Annotation annotation, const std::string& name) {
  return R"({"data_type": "unsigned char", "is_pointer": true, "count": )" +
         count + R"(, "encoding": "base64")" +
         BoxMembers(is_const, annotation) + name + "}";
}

}  // namespace

std::string ParamDescription(const Param& param, size_t position) {
  const TypeRef& type = Usable(param.type);
  std::string name =
      param.name.empty() ? "" : R"(, "name": )" + Quoted(param.name);
  switch (type->kind) {
    case Type::Kind::kScalar:
      return R"({"data_type": )" + Quoted(ScalarName(*type)) +
             R"(, "is_pointer": false)" + name + "}";
    case Type::Kind::kStruct:
      return R"({"data_type": )" + DataTypeOf(type) +
             R"(, "is_pointer": false)" + name + "}";
    case Type::Kind::kArray: {
      const TypeRef& element = type->target;
      std::string count =
          type->count != 0 ? std::to_string(type->count) : "null";
      if (IsBytes(element)) {
        return Bytes(count, element->is_const, param.annotation, name);
      }
      return R"({"data_type": )" + DataTypeOf(element) +
             R"(, "is_pointer": true, "count": )" + count +
             BoxMembers(element->is_const, param.annotation) + name + "}";
    }
    case Type::Kind::kPointer: {
      const TypeRef& target = type->target;
      if (target->kind == Type::Kind::kFunction) {
        if (target->variadic) {
          throw Error("c: parameter " + std::to_string(position) +
                      " is a callback, which cannot take varargs");
        }
        std::string callback = param.name.empty()
                                   ? "callback " + std::to_string(position)
                                   : param.name;
        return R"({"data_type": {"function": )" + FunctionDescription(*target) +
               R"(}, "is_pointer": false, "name": )" + Quoted(callback) + "}";
      }
      // Where the function leaves a pointer (`_Out_ sqlite3 **db`, or
      // `_Inout_ char **end`, which starts at the argument): a box of an
      // address, reported.
      if (target->kind == Type::Kind::kPointer &&
          (param.annotation == Annotation::kOut ||
           param.annotation == Annotation::kInout)) {
        return R"({"data_type": "unsigned long", "is_pointer": true, )"
               R"("is_in": false)" +
               name + "}";
      }
      // A va_list is the address of the arguments it stands for.
      if (type->is_va_list) {
        return std::string(kPointer).insert(kPointer.size() - 1, name);
      }
      // Bytes (`void *`, `unsigned char *`): as many as the argument's.
      if (IsBytes(target)) {
        return Bytes("null", target->is_const, param.annotation, name);
      }
      if (IsAddressOnly(target)) {
        return std::string(kPointer).insert(kPointer.size() - 1, name);
      }
      if (IsChar(target)) {
        if (target->is_const || param.annotation == Annotation::kIn) {
          return R"({"data_type": "char", "is_pointer": false)" + name + "}";
        }
        // A buffer the function may write: as long as its argument.
        return R"({"data_type": "char", "is_pointer": true, "count": null)" +
               BoxMembers(false, param.annotation) + name + "}";
      }
      return R"({"data_type": )" + DataTypeOf(target) +
             R"(, "is_pointer": true)" +
             BoxMembers(target->is_const, param.annotation) + name + "}";
    }
    default:
      throw Error("c: parameter " + std::to_string(position) +
                  " has no value to pass");
  }
}

std::string ResultDescription(const TypeRef& type) {
  switch (Usable(type)->kind) {
    case Type::Kind::kVoid:
      return R"("")";
    case Type::Kind::kScalar:
    case Type::Kind::kStruct:
      return R"({"data_type": )" +
             (type->kind == Type::Kind::kScalar ? Quoted(ScalarName(*type))
                                                : DataTypeOf(type)) +
             R"(, "is_pointer": false})";
    case Type::Kind::kPointer:
      if (IsAddressOnly(type->target)) return std::string(kAddress);
      if (IsChar(type->target)) {
        return R"({"data_type": "char", "is_pointer": true, "is_text": true})";
      }
      return R"({"data_type": )" + DataTypeOf(type->target) +
             R"(, "is_pointer": true})";
    default:
      throw Error("c: a function cannot return an array or a function");
  }
}

namespace {

std::string RecordDescription(const TypeRef& type, bool expand) {
  Usable(type);
  std::string text = type->is_union ? R"({"union": [)" : R"({"struct": [)";
  bool first = true;
  for (const Field& field : *type->fields) {
    text += first ? "{" : ", {";
    first = false;
    if (!field.name.empty()) {
      text += R"("name": )" + Quoted(field.name) + ", ";
    }
    text += R"("data_type": )";
    if (field.type->kind == Type::Kind::kArray) {
      // A flexible array, the last field, is one of no elements.
      bool flexible = field.type->count == 0 && &field == &type->fields->back();
      if ((field.type->count == 0 && !flexible) ||
          field.type->target->kind == Type::Kind::kArray) {
        throw Error("c: field " + field.name +
                    " is an array of no size, or of arrays");
      }
      Usable(field.type);
      text += DataTypeOf(field.type->target, expand) + R"(, "count": )" +
              std::to_string(field.type->count);
    } else {
      text += DataTypeOf(field.type, expand);
    }
    if (field.is_bit_field) {
      text += R"(, "bits": )" + std::to_string(field.bits);
    }
    if (field.align != 0) {
      text += R"(, "align": )" + std::to_string(field.align);
    }
    text += "}";
  }
  text += "]";
  // __attribute__((packed)) is "packed", #pragma pack(N) "pack", which
  // also caps the alignments its fields ask for.
  if (type->pack != 0) text += R"(, "pack": )" + std::to_string(type->pack);
  if (type->packed) text += R"(, "packed": true)";
  if (type->align != 0) text += R"(, "align": )" + std::to_string(type->align);
  return text + "}";
}

}  // namespace

std::string TypeDescription(const TypeRef& type, bool expand) {
  if (type->kind == Type::Kind::kScalar) return Quoted(Usable(type)->name);
  if (type->kind != Type::Kind::kStruct) return "";
  if (!type->is_complete_struct()) return "";
  return RecordDescription(type, expand);
}

}  // namespace c
