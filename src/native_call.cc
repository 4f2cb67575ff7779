#include "native_call.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <type_traits>

#include "error.h"
#include "json_reader.h"
#include "utf8.h"

namespace {

ffi_type* FfiType(CType type) {
  switch (type) {
    case CType::kVoid:
      return &ffi_type_void;
    case CType::kBool:
      return &ffi_type_uint8;
    case CType::kChar:
      return std::is_signed_v<char> ? &ffi_type_schar : &ffi_type_uchar;
    case CType::kUnsignedChar:
      return &ffi_type_uchar;
    case CType::kShort:
      return &ffi_type_sshort;
    case CType::kUnsignedShort:
      return &ffi_type_ushort;
    case CType::kInt:
      return &ffi_type_sint;
    case CType::kUnsignedInt:
      return &ffi_type_uint;
    case CType::kLong:
      return &ffi_type_slong;
    case CType::kUnsignedLong:
      return &ffi_type_ulong;
    case CType::kLongLong:
      static_assert(sizeof(long long) == 8);
      return &ffi_type_sint64;
    case CType::kUnsignedLongLong:
      return &ffi_type_uint64;
    case CType::kFloat:
      return &ffi_type_float;
    case CType::kDouble:
      return &ffi_type_double;
  }
  return &ffi_type_void;
}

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

// libffi's description of each argument and the address of its value (for
// a box or a text, of a slot holding the address), in the arena.
struct FfiArguments {
  ffi_type** types;
  void** values;
};

FfiArguments DescribeArguments(std::vector<Argument>& arguments,
                               json::Arena* arena) {
  size_t table_size = (arguments.size() + 1) * sizeof(void*);
  FfiArguments out;
  out.types = static_cast<ffi_type**>(arena->Allocate(table_size));
  out.values = static_cast<void**>(arena->Allocate(table_size));
  auto addresses = static_cast<void**>(arena->Allocate(table_size));
  for (size_t i = 0; i < arguments.size(); ++i) {
    Argument& arg = arguments[i];
    switch (arg.kind) {
      case Argument::Kind::kValue:
        out.types[i] = FfiType(arg.entry->type);
        out.values[i] = arg.value.bytes;
        break;
      case Argument::Kind::kBox:
        out.types[i] = &ffi_type_pointer;
        addresses[i] = arg.box_address();
        out.values[i] = &addresses[i];
        break;
      case Argument::Kind::kText:
        out.types[i] = &ffi_type_pointer;
        addresses[i] = const_cast<char*>(arg.text);
        out.values[i] = &addresses[i];
        break;
    }
  }
  return out;
}

// Where libffi puts a result: integers widened to a whole ffi_arg, floating
// values and addresses as themselves; the union has room and alignment for
// each.
union ResultBuffer {
  ffi_arg integer;
  double floating;
  void* address;
};

// The result as the declared type: an address, a floating value's bytes,
// or an integer's low bits.
RawResult NarrowResult(const ResultBuffer& buffer, const ResultSpec& result) {
  RawResult out;
  CType type = result.entry->type;
  if (result.returns_address()) {
    out.address = buffer.address;
  } else if (type == CType::kFloat || type == CType::kDouble) {
    std::memcpy(out.value.bytes, &buffer, sizeof out.value.bytes);
  } else if (type != CType::kVoid) {
    StoreLowBits(buffer.integer, result.entry->size, &out.value);
  }
  return out;
}

}  // namespace

void* OpenLibrary(std::string_view lib_path) {
  std::string path(lib_path);  // With its NUL.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(utf8::ReplacingInvalid(
        "cannot open library '" + path +
        "': " + (why != nullptr ? why : "unknown loader error")));
  }
  return handle;
}

void* FindFunction(void* library, std::string_view func_name) {
  std::string name(func_name);  // With its NUL.
  // The open succeeded, so no earlier error is pending: dlerror is asked
  // only when the lookup comes back empty.
  void* address = dlsym(library, name.c_str());
  if (address == nullptr) {
    const char* why = dlerror();
    throw Error(utf8::ReplacingInvalid(
        why != nullptr ? why : "symbol '" + name + "' has a null address"));
  }
  return address;
}

ResultSpec DecodeResultSpec(std::string_view return_type, json::Arena* arena) {
  ResultSpec result;  // Void, which the empty text means.
  if (return_type.empty()) return result;
  json::Value info = json::Parse(return_type, "return_type", arena);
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

std::vector<Argument> ConvertParams(std::string_view params, json::Arena* arena,
                                    json::Value* params_data) {
  *params_data = json::Parse(params, "params", arena);
  if (!params_data->is_array()) {
    throw Error("params must be a list of parameter objects");
  }
  std::span<const json::Value> elements = params_data->array();
  std::vector<Argument> arguments;
  arguments.reserve(elements.size());
  size_t elements_left = kMaxCountedElements;
  for (const json::Value& param : elements) {
    arguments.push_back(ConvertParam(param, &elements_left, arena));
  }
  if (arguments.size() > kMaxArguments) {
    throw Error("too many parameters: " + std::to_string(arguments.size()) +
                " (at most " + std::to_string(kMaxArguments) + ")");
  }
  return arguments;
}

RawResult CallFunction(void* function, const ResultSpec& result,
                       std::vector<Argument>& arguments, json::Arena* arena) {
  FfiArguments ffi_arguments = DescribeArguments(arguments, arena);
  ffi_type* result_type = result.returns_address()
                              ? &ffi_type_pointer
                              : FfiType(result.entry->type);
  ffi_cif cif;
  ffi_status status = ffi_prep_cif(&cif, FFI_DEFAULT_ABI,
                                   static_cast<unsigned>(arguments.size()),
                                   result_type, ffi_arguments.types);
  if (status != FFI_OK) {
    throw Error("libffi cannot prepare the call (status " +
                std::to_string(static_cast<int>(status)) + ")");
  }
  ResultBuffer buffer = {};
  ffi_call(&cif, FFI_FN(function), &buffer, ffi_arguments.values);
  return NarrowResult(buffer, result);
}

json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       json::Arena* arena) {
  CType type = result.entry->type;
  if (type == CType::kVoid) return json::Value();
  if (result.is_text) {
    return ReadText(static_cast<const char*>(raw.address), arena);
  }
  if (!result.is_pointer) return ReadBack(raw.value.bytes, type);
  if (!result.in_table) {
    throw Error(
        "cannot read through the result: a data_type outside the type table "
        "makes it a C int, not a pointer");
  }
  if (raw.address == nullptr) {
    throw Error("the function returned a null pointer");
  }
  return ReadBack(raw.address, type);
}
