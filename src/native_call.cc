#include "native_call.h"

#include <dlfcn.h>
#include <ffi.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"
#include "placement.h"
#include "stack.h"
#include "utf8.h"

namespace {

// libffi's description of each argument and the address of its value (for
// a box or a text, of a slot holding the address), in the arena.
// `structure_bytes` tells the bytes of the structures passed by value, and
// `lasting` whether all of those have shapes that outlive the call.
FfiArguments DescribeArguments(std::span<const Argument> arguments,
                               Arena* arena, size_t* structure_bytes,
                               bool* lasting) {
  // The three tables in one piece of the arena.
  size_t table = arguments.size() + 1;
  auto** tables =
      static_cast<void**>(arena->Allocate(3 * table * sizeof(void*)));
  FfiArguments out;
  out.types = reinterpret_cast<ffi_type**>(tables);
  out.values = tables + table;
  out.count = static_cast<unsigned>(arguments.size());
  out.fixed = out.count;
  void** addresses = tables + 2 * table;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const Argument& arg = arguments[i];
    if (arg.variadic && out.fixed == arguments.size()) {
      out.fixed = static_cast<unsigned>(i);
    }
    if (arg.kind == Argument::Kind::kValue) {
      if (arg.passed_as->type == FFI_TYPE_STRUCT) {
        *structure_bytes += arg.passed_as->size;
        *lasting &= arg.shape->lasting;
        // C aligns such a value on the stack past the 16 bytes that
        // libffi's own area keeps, and libffi would place it wrong.
        if (kNativeConvention == Convention::kSystemV &&
            arg.passed_as->alignment > 16) [[unlikely]] {
          throw Error("parameter " + std::to_string(i + 1) +
                      ": a record aligned to " +
                      std::to_string(arg.passed_as->alignment) +
                      " bytes cannot be passed by value here (16 at most); "
                      "pass its address");
        }
      }
      out.types[i] = arg.passed_as;
      out.values[i] = arg.data;
    } else {
      out.types[i] = &ffi_type_pointer;
      addresses[i] = arg.data;
      out.values[i] = &addresses[i];
    }
  }
  out.types[arguments.size()] = nullptr;
  return out;
}

// The result as its shape holds it: an integer narrower than ffi_arg is
// its low bits, which libffi left widened.
RawResult NarrowResult(void* buffer, const ResultSpec& result) {
  RawResult out;
  if (result.returns_address()) {
    std::memcpy(&out.address, buffer, sizeof out.address);
    return out;
  }
  out.value = buffer;
  const TypeEntry* scalar = result.shape->scalar;
  // The integers, bool and the chars, which come before float in the
  // table: one comparison tells them.
  static_assert(CType::kVoid < CType::kBool &&
                CType::kUnsignedLongLong < CType::kFloat &&
                CType::kDouble < CType::kLongDouble);
  if (scalar != nullptr && scalar->type != CType::kVoid &&
      scalar->type < CType::kFloat) {
    ffi_arg widened;
    std::memcpy(&widened, buffer, sizeof widened);
    ScalarValue narrow;
    NarrowBits(widened, scalar->size, &narrow);
    std::memcpy(buffer, narrow.bytes, sizeof narrow.bytes);
  }
  return out;
}

}  // namespace

size_t ResultSize(const ResultSpec& result) {
  size_t size = std::max(sizeof(ffi_arg), sizeof(double));
  return result.returns_address() ? size : std::max(size, result.shape->size);
}

namespace {

// Zeroed room for the result, aligned for it (a record's alignment asked
// for may pass 16; its size is past 16 then too, and the usual result
// pays no more).
[[gnu::noinline]] void* AlignedResultBuffer(size_t size, size_t align,
                                            Arena* arena) {
  return arena->AllocateZeroedAligned(size, align);
}
[[gnu::always_inline]] inline void* ResultBuffer(const ResultSpec& result,
                                                 Arena* arena) {
  size_t size = ResultSize(result);
  if (size > 16) [[unlikely]] {
    return AlignedResultBuffer(size, result.shape->align, arena);
  }
  // 16 bytes, which the arena gives any smaller room anyway, zeroed by a
  // store or two rather than a memset of a size told at run time.
  constexpr size_t kRoom = 16;
  void* bytes = arena->Allocate(kRoom);
  std::memset(bytes, 0, kRoom);
  return bytes;
}

// A preparation of its own for one call, in `arena`.
const ffi_cif* PrepareOnce(const FfiArguments& arguments, ffi_type* result,
                           Arena* arena) {
  auto* cif = static_cast<ffi_cif*>(arena->Allocate(sizeof(ffi_cif)));
  ffi_status status =
      arguments.fixed < arguments.count
          ? ffi_prep_cif_var(cif, FFI_DEFAULT_ABI, arguments.fixed,
                             arguments.count, result, arguments.types)
          : ffi_prep_cif(cif, FFI_DEFAULT_ABI, arguments.count, result,
                         arguments.types);
  if (status != FFI_OK) {
    throw Error("libffi cannot prepare the call (status " +
                std::to_string(static_cast<int>(status)) + ")");
  }
  return cif;
}

}  // namespace

const ffi_cif* PreparedCalls::Prepare(const FfiArguments& arguments,
                                      ffi_type* result, bool lasting,
                                      Arena* arena) {
  if (!lasting) return PrepareOnce(arguments, result, arena);
  // A host that calls one function many times asks for its signature again.
  if (last_ != nullptr && last_->cif.rtype == result &&
      last_->fixed == arguments.fixed &&
      last_->types.size() == size_t{arguments.count} + 1 &&
      std::equal(arguments.types, arguments.types + arguments.count,
                 last_->types.begin())) {
    return &last_->cif;
  }
  key_.assign(reinterpret_cast<const char*>(&arguments.fixed),
              sizeof arguments.fixed);
  key_.append(reinterpret_cast<const char*>(&result), sizeof result);
  key_.append(reinterpret_cast<const char*>(arguments.types),
              arguments.count * sizeof(ffi_type*));
  auto known = kept_.find(key_);
  if (known != kept_.end()) {
    last_ = &known->second;
    return &last_->cif;
  }
  if (kept_.size() >= kMaxKept) return PrepareOnce(arguments, result, arena);
  // Prepared on its own copy of the types, which the preparation keeps.
  Kept& kept = kept_[key_];
  kept.fixed = arguments.fixed;
  kept.types.assign(arguments.types, arguments.types + arguments.count + 1);
  FfiArguments own = arguments;
  own.types = kept.types.data();
  try {
    kept.cif = *PrepareOnce(own, result, arena);
  } catch (...) {
    kept_.erase(key_);
    throw;
  }
  last_ = &kept;
  return &kept.cif;
}

namespace {

// Calls `function` through libffi, with the gate open while it runs when
// one is given; errno set to 0 before and returned after when `result`
// asks for it (else 0).
int CallThroughGate(ffi_cif* cif, void* function, void* buffer, void** values,
                    const ResultSpec& result, Gate* gate) {
  size_t level = gate != nullptr ? gate->Open() : 0;
  int error_number = 0;
  if (result.wants_errno) {
    errno = 0;
    ffi_call(cif, FFI_FN(function), buffer, values);
    error_number = errno;
  } else {
    ffi_call(cif, FFI_FN(function), buffer, values);
  }
  if (gate != nullptr) gate->Return(level);
  return error_number;
}

// libffi copies the arguments passed by value onto the stack, and larger
// structures twice (its call copies each of them first): a call whose
// copies would leave the called code too little room is refused before it
// is made, rather than crash. Scalars alone (8 KiB at most) always fit,
// and cost no look at the stack's limit; calls without structures, no look
// at all.
void RequireStackRoom(std::span<const Argument> arguments,
                      size_t structure_bytes, const StackRoom& stack) {
  constexpr size_t kAlwaysFits = size_t{8} << 10;
  if (structure_bytes <= kAlwaysFits) return;
  size_t bytes = 0;
  for (const Argument& arg : arguments) {
    bytes += arg.kind == Argument::Kind::kValue ? arg.passed_as->size
                                                : sizeof(void*);
  }
  if (stack.Leaves(2 * bytes)) return;
  throw Error("the arguments passed by value take " + std::to_string(bytes) +
              " bytes, which with the copies made to pass them would leave "
              "the stack too little room (its limit is " +
              std::to_string(stack.limit()) + " bytes)");
}

}  // namespace

RawResult CallFunction(void* function, const ResultSpec& result,
                       std::span<const Argument> arguments,
                       const StackRoom& stack, Arena* arena,
                       PreparedCalls* prepared, Gate* gate) {
  size_t structure_bytes = 0;
  bool lasting = result.shape->lasting;
  FfiArguments ffi_arguments =
      DescribeArguments(arguments, arena, &structure_bytes, &lasting);
  ffi_type* result_type = result.returns_address()
                              ? &ffi_type_pointer
                              : PlaceResult(result.shape->ffi);
  // Paid only by calls with structures by value.
  if (structure_bytes != 0) {
    RequireStackRoom(arguments, structure_bytes, stack);
    ffi_arguments = PlaceStructures(
        ffi_arguments, result_type, arena, kNativeConvention,
        prepared != nullptr && lasting ? prepared->classes() : nullptr);
  }
  const ffi_cif* cif =
      prepared != nullptr
          ? prepared->Prepare(ffi_arguments, result_type, lasting, arena)
          : PrepareOnce(ffi_arguments, result_type, arena);
  auto* call_cif = const_cast<ffi_cif*>(cif);  // ffi_call only reads it.
  void* buffer = ResultBuffer(result, arena);
  int error_number = CallThroughGate(call_cif, function, buffer,
                                     ffi_arguments.values, result, gate);
  RawResult raw = NarrowResult(buffer, result);
  raw.error_number = error_number;
  return raw;
}

bool PrepareSignature(std::vector<ffi_type*> types, const ResultSpec& result,
                      PreparedSignature* signature) {
  signature->types = std::move(types);
  auto count = static_cast<unsigned>(signature->types.size());
  signature->types.push_back(nullptr);
  ffi_type* result_type = result.returns_address()
                              ? &ffi_type_pointer
                              : PlaceResult(result.shape->ffi);
  return ffi_prep_cif(&signature->cif, FFI_DEFAULT_ABI, count, result_type,
                      signature->types.data()) == FFI_OK;
}

RawResult CallPrepared(void* function, const PreparedSignature& signature,
                       const ResultSpec& result,
                       std::span<const Argument> arguments, Arena* arena,
                       Gate* gate) {
  // The values' table, and after it the slots of the addresses passed.
  size_t count = arguments.size();
  auto** values =
      static_cast<void**>(arena->Allocate((2 * count + 1) * sizeof(void*)));
  void** addresses = values + count;
  for (size_t i = 0; i < count; ++i) {
    const Argument& arg = arguments[i];
    if (arg.kind == Argument::Kind::kValue) {
      values[i] = arg.data;
    } else {
      addresses[i] = arg.data;
      values[i] = &addresses[i];
    }
  }
  auto* cif = const_cast<ffi_cif*>(&signature.cif);  // ffi_call only reads it.
  void* buffer = ResultBuffer(result, arena);
  int error_number =
      CallThroughGate(cif, function, buffer, values, result, gate);
  RawResult raw = NarrowResult(buffer, result);
  raw.error_number = error_number;
  return raw;
}

void CallRows(void* function, const PreparedSignature& signature,
              const ResultSpec& result, std::span<const size_t> offsets,
              const char* args, size_t row_size, size_t rows, char* results,
              size_t result_size, std::atomic<uint64_t>* row, Arena* arena,
              Gate* gate) {
  size_t count = offsets.size();
  auto** values =
      static_cast<void**>(arena->Allocate((count + 1) * sizeof(void*)));
  auto* cif = const_cast<ffi_cif*>(&signature.cif);  // ffi_call only reads it.
  void* buffer = ResultBuffer(result, arena);
  for (size_t r = 0; r < rows; ++r) {
    row->store(r, std::memory_order_relaxed);
    const char* at = args + r * row_size;
    for (size_t i = 0; i < count; ++i) {
      values[i] = const_cast<char*>(at + offsets[i]);
    }
    CallThroughGate(cif, function, buffer, values, result, gate);
    if (result_size == 0) continue;
    RawResult raw = NarrowResult(buffer, result);
    std::memcpy(results + r * result_size,
                result.returns_address()
                    ? static_cast<const void*>(&raw.address)
                    : raw.value,
                result_size);
  }
  row->store(rows, std::memory_order_relaxed);
}
