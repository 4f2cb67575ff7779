#include "native_call.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <type_traits>

#include "error.h"
#include "json_reader.h"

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

// A lone surrogate (held as ED A0..BF xx) has no UTF-8 form.
bool HoldsLoneSurrogate(std::string_view wtf8) {
  for (size_t i = 0; i + 1 < wtf8.size(); ++i) {
    if (static_cast<unsigned char>(wtf8[i]) == 0xED &&
        static_cast<unsigned char>(wtf8[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

Argument ConvertParam(const json::Value& param, json::Arena* arena) {
  if (!param.is_object()) {
    throw Error(
        "Each parameter must be an object with type, is_pointer and value");
  }
  // One pass over the members finds all three.
  const json::Value* data_type_member = nullptr;
  const json::Value* is_pointer_member = nullptr;
  const json::Value* value_member = nullptr;
  for (const json::Member& m : param.object()) {
    if (m.key == "data_type") {
      data_type_member = &m.value;
    } else if (m.key == "is_pointer") {
      is_pointer_member = &m.value;
    } else if (m.key == "value") {
      value_member = &m.value;
    }
  }
  if (data_type_member == nullptr) FailMissing("data_type");
  if (is_pointer_member == nullptr) FailMissing("is_pointer");
  if (value_member == nullptr) FailMissing("value");
  const json::Value& data_type = *data_type_member;
  const json::Value& is_pointer = *is_pointer_member;
  const json::Value& value = *value_member;
  RefuseContainerTypeName(data_type);
  const TypeEntry* entry = LookUpType(data_type);
  if (entry == nullptr) {
    throw Error("Unsupported parameter type: " + TextForm(data_type));
  }
  Argument arg;
  arg.entry = entry;
  if (is_pointer.Truth()) {
    arg.kind = Argument::Kind::kBox;
    ConvertIn(value, *entry, &arg.value);
  } else if (entry->type == CType::kChar) {
    arg.kind = Argument::Kind::kText;
    std::string_view text = value.is_string()
                                ? arena->CopyText(value.text())
                                : arena->CopyText(TextForm(value));
    if (HoldsLoneSurrogate(text)) {
      throw Error(
          "a char text holds a lone surrogate, which has no UTF-8 form");
    }
    arg.text = text.data();
  } else {
    arg.kind = Argument::Kind::kValue;
    ConvertIn(value, *entry, &arg.value);
  }
  return arg;
}

}  // namespace

void* OpenLibrary(std::string_view lib_path) {
  std::string path(lib_path);  // With its NUL.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error("cannot open library '" + path +
                "': " + (why != nullptr ? why : "unknown loader error"));
  }
  return handle;
}

void* FindFunction(void* library, std::string_view func_name) {
  std::string name(func_name);  // With its NUL.
  // The open succeeded, so no earlier error is pending: dlerror is asked
  // only when the lookup comes back empty.
  void* address = dlsym(library, name.c_str());
  if (address == nullptr) {
    if (const char* why = dlerror(); why != nullptr) throw Error(why);
    throw Error("symbol '" + name + "' has a null address");
  }
  return address;
}

ResultSpec FixResultType(std::string_view return_type, json::Arena* arena) {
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
  for (const json::Value& param : elements) {
    arguments.push_back(ConvertParam(param, arena));
  }
  if (arguments.size() > kMaxArguments) {
    throw Error("too many parameters: " + std::to_string(arguments.size()) +
                " (at most " + std::to_string(kMaxArguments) + ")");
  }
  return arguments;
}

RawResult CallFunction(void* function, const ResultSpec& result,
                       std::vector<Argument>& arguments, json::Arena* arena) {
  size_t count = arguments.size();
  size_t table_size = (count + 1) * sizeof(void*);
  auto types = static_cast<ffi_type**>(arena->Allocate(table_size));
  auto addresses = static_cast<void**>(arena->Allocate(table_size));
  auto values = static_cast<void**>(arena->Allocate(table_size));
  for (size_t i = 0; i < count; ++i) {
    Argument& arg = arguments[i];
    switch (arg.kind) {
      case Argument::Kind::kValue:
        types[i] = FfiType(arg.entry->type);
        values[i] = arg.value.bytes;
        break;
      case Argument::Kind::kBox:
        types[i] = &ffi_type_pointer;
        addresses[i] = arg.value.bytes;
        values[i] = &addresses[i];
        break;
      case Argument::Kind::kText:
        types[i] = &ffi_type_pointer;
        addresses[i] = const_cast<char*>(arg.text);
        values[i] = &addresses[i];
        break;
    }
  }
  CType type = result.entry->type;
  ffi_type* rtype =
      result.returns_address() ? &ffi_type_pointer : FfiType(type);
  ffi_cif cif;
  ffi_status status = ffi_prep_cif(&cif, FFI_DEFAULT_ABI,
                                   static_cast<unsigned>(count), rtype, types);
  if (status != FFI_OK) {
    throw Error("libffi cannot prepare the call (status " +
                std::to_string(static_cast<int>(status)) + ")");
  }
  alignas(16) unsigned char raw[16] = {};
  static_assert(sizeof raw >= sizeof(ffi_arg));
  ffi_call(&cif, FFI_FN(function), raw, values);
  RawResult out;
  if (result.returns_address()) {
    std::memcpy(&out.address, raw, sizeof out.address);
  } else if (type == CType::kFloat || type == CType::kDouble) {
    std::memcpy(out.value.bytes, raw, sizeof out.value.bytes);
  } else if (type != CType::kVoid) {
    // Integer results come back widened to an ffi_arg: keep the declared
    // width's low bits.
    ffi_arg wide;
    std::memcpy(&wide, raw, sizeof wide);
    StoreLowBits(wide, result.entry->size, &out.value);
  }
  return out;
}

json::Value ReadResult(const RawResult& raw, const ResultSpec& result) {
  CType type = result.entry->type;
  if (type == CType::kVoid) return json::Value();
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
