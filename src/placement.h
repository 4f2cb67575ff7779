#ifndef LIBCALL_PLACEMENT_H_
#define LIBCALL_PLACEMENT_H_

// Where by-value structure arguments go. libffi places them by the
// platform's C convention, but the versions that systems ship err at some
// register boundaries (x86-64 System V: a structure of 9 to 16 bytes whose
// first eightbyte takes the last integer register overwrites a vector
// register; arm64: many structures passed by reference overrun libffi's
// copy area). Here the convention's rules are applied first, and libffi is
// handed a form that every version places as a C compiler would.

#include <ffi.h>

#include <span>
#include <unordered_map>
#include <vector>

#include "arena.h"

// libffi's description of a call's arguments: the type of each and the
// address of its value, the first `fixed` of `count` before the variadic
// ones.
struct FfiArguments {
  ffi_type** types = nullptr;
  void** values = nullptr;
  unsigned count = 0;
  unsigned fixed = 0;
};

// The conventions whose structure arguments are placed here.
enum class Convention {
  kOther,    // Handed to libffi as they are.
  kSystemV,  // x86-64 System V (Linux, macOS on Intel).
  kArm64,    // AAPCS64, and Apple's variant of it.
};

#if defined(__x86_64__) && !defined(_WIN32)
inline constexpr Convention kNativeConvention = Convention::kSystemV;
#elif defined(__aarch64__) && !defined(_WIN32)
inline constexpr Convention kNativeConvention = Convention::kArm64;
#else
inline constexpr Convention kNativeConvention = Convention::kOther;
#endif

// libffi's stand-in for a 128-bit integer, which it has none of: both
// conventions pass and return one as a structure of two 64-bit integers
// aligned to 16 (in two integer registers, or whole on the stack at a
// multiple of 16), but for arm64's even register pair, which
// PlaceStructures and PlaceParameters see to by its alignment.
extern ffi_type kInt128FfiType;

// How x86-64 System V passes a structure: in `eightbytes` registers (0:
// in memory), each eightbyte of the class given, `integers` of them integer
// registers and `vectors` vector ones.
struct SystemVRegisters {
  enum class Class { kNone, kInteger, kVector };
  unsigned eightbytes = 0;
  Class classes[2] = {Class::kNone, Class::kNone};
  unsigned integers = 0;
  unsigned vectors = 0;
};

// The System V classifications of structure types that outlive the calls
// (a session's kept shapes), kept by type so that a signature called again
// is not classified again.
class ClassMemo {
 public:
  static constexpr size_t kMaxKept = 256;

  // The classification kept for `type`, or null. Does not throw.
  const SystemVRegisters* Find(const ffi_type* type) const {
    auto kept = kept_.find(type);
    return kept != kept_.end() ? &kept->second : nullptr;
  }
  // Keeps `registers` for `type`, while fewer than kMaxKept types are
  // kept. Throws std::bad_alloc only.
  void Keep(const ffi_type* type, const SystemVRegisters& registers) {
    if (kept_.size() < kMaxKept) kept_.emplace(type, registers);
  }

 private:
  std::unordered_map<const ffi_type*, SystemVRegisters> kept_;
};

// The same arguments in the form libffi places right under `convention`,
// for a function whose result libffi describes as `result`: under System
// V, a structure that goes in registers becomes its eightbytes (an integer
// eightbyte as a 64-bit integer, a vector one as a double of the same
// bits); under arm64, a structure larger than 16 bytes that is not of 1 to
// 4 floats or 1 to 4 doubles becomes the address of its value, which the
// callee may change. Anything else is handed on as it is. Tables and
// copies go in `arena`. The classifications of structure types are kept
// in `memo` when one is given: only for types that outlive every call.
// Throws std::bad_alloc only.
FfiArguments PlaceStructures(const FfiArguments& arguments, ffi_type* result,
                             Arena* arena,
                             Convention convention = kNativeConvention,
                             ClassMemo* memo = nullptr);

// The libffi types of a signature's parameters `types` (all fixed), of a
// function whose result libffi describes as `result`, as libffi's closures
// read them right under `convention`: on arm64 a padding word before a
// 128-bit integer (or a structure holding one) that would start at an odd
// general register, as libffi does not skip one; under x86-64 System V, a
// structure of two eightbytes whose upper one is padding alone (a record
// aligned to 16 past its fields, say), when it goes in a register, as that
// register's 64-bit integer or double, which the closure reads in place
// (it would take a second register for the structure). `positions` gets
// where each parameter went. Throws std::bad_alloc only.
std::vector<ffi_type*> PlaceParameters(
    std::span<ffi_type* const> types, ffi_type* result,
    std::vector<unsigned>* positions,
    Convention convention = kNativeConvention);

// The form libffi returns a structure result of `result` right in under
// `convention`: x86-64 System V returns a structure of one long double,
// however nested, in an x87 register, which libffi reads only for the
// scalar itself; anything else is handed on as it is. Does not throw.
ffi_type* PlaceStructureResult(ffi_type* result, Convention convention);

// As PlaceStructureResult for any result; inline, as a scalar, the usual
// result, is handed on as it is.
inline ffi_type* PlaceResult(ffi_type* result,
                             Convention convention = kNativeConvention) {
  // A structure of more than one element, the usual one, as it is.
  if (convention != Convention::kSystemV || result->type != FFI_TYPE_STRUCT ||
      result->elements[1] != nullptr) {
    return result;
  }
  return PlaceStructureResult(result, convention);
}

#endif  // LIBCALL_PLACEMENT_H_
