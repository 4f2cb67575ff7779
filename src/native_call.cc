#include "native_call.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <type_traits>

#include "error.h"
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

// libffi's description of each argument and the address of its value (for
// a box or a text, of a slot holding the address), in the arena.
struct FfiArguments {
  ffi_type** types;
  void** values;
};

FfiArguments DescribeArguments(std::span<Argument> arguments,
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

void* Libraries::Open(std::string_view lib_path) {
  auto known = libraries_.find(lib_path);
  if (known != libraries_.end()) return known->second;
  void* library = OpenLibrary(lib_path);
  libraries_.emplace(std::string(lib_path), library);
  return library;
}

void* Libraries::Find(void* library, std::string_view func_name) {
  auto& functions = functions_[library];
  auto known = functions.find(func_name);
  if (known != functions.end()) return known->second;
  void* function = FindFunction(library, func_name);
  functions.emplace(std::string(func_name), function);
  return function;
}

RawResult CallFunction(void* function, const ResultSpec& result,
                       std::span<Argument> arguments, json::Arena* arena) {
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
