#include "placement.h"

#include <cstring>

ffi_type* int128_elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type kInt128FfiType = {16, 16, FFI_TYPE_STRUCT, int128_elements};

namespace {

#if defined(__APPLE__)
constexpr bool kAppleArm64 = true;
#else
constexpr bool kAppleArm64 = false;
#endif

size_t AlignUp(size_t offset, size_t align) {
  return align <= 1 ? offset : (offset + align - 1) / align * align;
}

// --- x86-64 System V ---

constexpr unsigned kIntegerRegisters = 6;
constexpr unsigned kVectorRegisters = 8;

using Registers = SystemVRegisters;
// The class of one eightbyte of a structure of at most 16 bytes.
using Class = SystemVRegisters::Class;

// Marks the eightbytes that `type`, at `offset` in its structure, covers:
// a float or double makes its eightbyte a vector one unless something else
// there makes it an integer one. False for what these rules do not cover
// (long double, complex types), which is then left to libffi.
bool Classify(const ffi_type* type, size_t offset, Class classes[2]) {
  switch (type->type) {
    case FFI_TYPE_STRUCT: {
      // One larger than 16 bytes inside: in memory (a record laid out by
      // this program marks one so, see stand_in.h).
      if (type->size > 16) return false;
      size_t at = offset;
      for (ffi_type** element = type->elements; *element != nullptr;
           ++element) {
        at = AlignUp(at, (*element)->alignment);
        if (!Classify(*element, at, classes)) return false;
        at += (*element)->size;
      }
      return true;
    }
    case FFI_TYPE_FLOAT:
    case FFI_TYPE_DOUBLE:
      if (classes[offset / 8] == Class::kNone) {
        classes[offset / 8] = Class::kVector;
      }
      return true;
    case FFI_TYPE_COMPLEX: {
      // Its two parts, as a structure of them.
      const ffi_type* part = type->elements[0];
      if (part->type != FFI_TYPE_FLOAT && part->type != FFI_TYPE_DOUBLE) {
        return false;
      }
      return Classify(part, offset, classes) &&
             Classify(part, offset + part->size, classes);
    }
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_UINT64:
    case FFI_TYPE_SINT64:
    case FFI_TYPE_INT:
    case FFI_TYPE_POINTER:
      classes[offset / 8] = Class::kInteger;
      return true;
    default:
      return false;
  }
}

Registers ClassifyStructure(const ffi_type* type) {
  Registers out;
  if (type->size == 0 || type->size > 16) return out;
  if (!Classify(type, 0, out.classes)) return out;
  unsigned eightbytes = static_cast<unsigned>((type->size + 7) / 8);
  if (out.classes[0] == Class::kNone) return Registers();
  // A last eightbyte of padding alone (a record aligned to 16 past its
  // fields) takes no register, as GCC and clang pass it.
  if (eightbytes == 2 && out.classes[1] == Class::kNone) eightbytes = 1;
  for (unsigned i = 0; i < eightbytes; ++i) {
    (out.classes[i] == Class::kInteger ? out.integers : out.vectors)++;
  }
  out.eightbytes = eightbytes;
  return out;
}

// The classification of the structure `type`, kept in `memo` when one is
// given.
Registers ClassifyKept(const ffi_type* type, ClassMemo* memo) {
  if (memo == nullptr) return ClassifyStructure(type);
  if (const Registers* kept = memo->Find(type)) return *kept;
  Registers registers = ClassifyStructure(type);
  memo->Keep(type, registers);
  return registers;
}

// The registers an argument of `type` takes when they are left: a
// structure's eightbytes, none for one in memory (or a long double).
Registers ArgumentRegisters(const ffi_type* type, ClassMemo* memo) {
  Registers registers;
  if (type->type == FFI_TYPE_STRUCT) {
    registers = ClassifyKept(type, memo);
  } else if (type->type == FFI_TYPE_FLOAT || type->type == FFI_TYPE_DOUBLE) {
    registers.vectors = 1;
  } else if (type->type == FFI_TYPE_COMPLEX) {
    // Complex float in one vector register, complex double in two, a
    // complex long double in memory.
    unsigned short part = type->elements[0]->type;
    registers.vectors = part == FFI_TYPE_FLOAT    ? 1
                        : part == FFI_TYPE_DOUBLE ? 2
                                                  : 0;
  } else if (type->type != FFI_TYPE_LONGDOUBLE) {
    registers.integers = 1;
  }
  return registers;
}

// Whether a result of `result` is returned in memory, whose address takes
// the first integer register.
bool ReturnedInMemory(const ffi_type* result, ClassMemo* memo) {
  return result->type == FFI_TYPE_STRUCT &&
         ClassifyKept(result, memo).eightbytes == 0;
}

FfiArguments PlaceForSystemV(const FfiArguments& in, ffi_type* result,
                             Arena* arena, ClassMemo* memo) {
  // Each argument becomes at most two.
  size_t table_size = (2 * size_t{in.count} + 1) * sizeof(void*);
  FfiArguments out;
  out.types = static_cast<ffi_type**>(arena->Allocate(table_size));
  out.values = static_cast<void**>(arena->Allocate(table_size));
  // A result returned in memory takes the first integer register for its
  // address.
  unsigned integers = ReturnedInMemory(result, memo) ? 1 : 0;
  unsigned vectors = 0;
  for (unsigned i = 0; i < in.count; ++i) {
    if (i == in.fixed) out.fixed = out.count;
    ffi_type* type = in.types[i];
    Registers registers = ArgumentRegisters(type, memo);
    bool fits = integers + registers.integers <= kIntegerRegisters &&
                vectors + registers.vectors <= kVectorRegisters;
    if (fits) {
      integers += registers.integers;
      vectors += registers.vectors;
    }
    if (registers.eightbytes == 0 || !fits) {
      // A scalar, or a structure that goes whole to the stack: libffi
      // places those right.
      out.types[out.count] = type;
      out.values[out.count++] = in.values[i];
      continue;
    }
    // The eightbytes, copied so that the last one is read within bounds.
    auto* words = static_cast<unsigned char*>(arena->Allocate(16));
    std::memset(words, 0, 16);
    std::memcpy(words, in.values[i], type->size);
    for (unsigned j = 0; j < registers.eightbytes; ++j) {
      out.types[out.count] = registers.classes[j] == Class::kInteger
                                 ? &ffi_type_uint64
                                 : &ffi_type_double;
      out.values[out.count++] = words + 8 * j;
    }
  }
  if (in.fixed == in.count) out.fixed = out.count;
  out.types[out.count] = nullptr;
  return out;
}

// --- arm64 ---

constexpr unsigned kGeneralRegisters = 8;

bool IsFloatingAggregate(const ffi_type* type, unsigned short* kind,
                         unsigned* members);

// Whether the structure `type` is a homogeneous floating-point aggregate.
bool IsFloatingStructure(const ffi_type* type) {
  unsigned short kind = FFI_TYPE_VOID;
  unsigned members = 0;
  return IsFloatingAggregate(type, &kind, &members);
}

// Whether a padding word goes before an argument of `type`, the next free
// general register being `*next` (which this advances past it): AAPCS64
// starts a value of natural alignment 16 at an even register.
bool Arm64Pads(const ffi_type* type, unsigned* next) {
  switch (type->type) {
    case FFI_TYPE_FLOAT:
    case FFI_TYPE_DOUBLE:
    case FFI_TYPE_LONGDOUBLE:
    case FFI_TYPE_COMPLEX:
      return false;
    case FFI_TYPE_STRUCT: {
      if (IsFloatingStructure(type)) return false;
      if (type->size > 16) break;  // Its address, in one register.
      auto words = static_cast<unsigned>((type->size + 7) / 8);
      // Of natural alignment 16: a 128-bit integer, a structure holding
      // one, a record whose fields' alignment is 16 (a stand-in is made
      // with that alignment).
      bool pad = words == 2 && *next % 2 == 1 && type->alignment >= 16;
      unsigned needed = words + (pad ? 1 : 0);
      if (*next + needed > kGeneralRegisters) {
        *next = kGeneralRegisters;  // To the stack, and all after it.
        return false;
      }
      *next += needed;
      return pad;
    }
    default:
      break;
  }
  if (*next < kGeneralRegisters) ++*next;
  return false;
}

// A padding word's value.
const uint64_t kPadding = 0;

// Whether `type` is a homogeneous floating-point aggregate: 1 to 4 floats,
// or 1 to 4 doubles, however nested. `kind` and `members` carry what was
// found so far.
bool IsFloatingAggregate(const ffi_type* type, unsigned short* kind,
                         unsigned* members) {
  if (type->type == FFI_TYPE_STRUCT) {
    for (ffi_type** element = type->elements; *element != nullptr; ++element) {
      if (!IsFloatingAggregate(*element, kind, members)) return false;
    }
    return *members >= 1 && *members <= 4;
  }
  if (type->type == FFI_TYPE_COMPLEX) {
    // Two members of its part's type.
    return IsFloatingAggregate(type->elements[0], kind, members) &&
           IsFloatingAggregate(type->elements[0], kind, members);
  }
  if (type->type != FFI_TYPE_FLOAT && type->type != FFI_TYPE_DOUBLE &&
      type->type != FFI_TYPE_LONGDOUBLE) {
    return false;
  }
  if (*kind != FFI_TYPE_VOID && *kind != type->type) return false;
  *kind = type->type;
  return ++*members <= 4;
}

FfiArguments PlaceForArm64(const FfiArguments& in, Arena* arena) {
  // Each argument may get a padding word before it.
  size_t table_size = (2 * size_t{in.count} + 1) * sizeof(void*);
  FfiArguments out;
  out.types = static_cast<ffi_type**>(arena->Allocate(table_size));
  out.values = static_cast<void**>(arena->Allocate(table_size));
  unsigned next_register = 0;
  for (unsigned i = 0; i < in.count; ++i) {
    if (i == in.fixed) out.fixed = out.count;
    ffi_type* type = in.types[i];
    // Apple's convention passes variadic arguments on the stack alone.
    bool in_registers = i < in.fixed || !kAppleArm64;
    if (in_registers && Arm64Pads(type, &next_register)) {
      out.types[out.count] = &ffi_type_uint64;
      out.values[out.count++] = const_cast<uint64_t*>(&kPadding);
    }
    out.types[out.count] = type;
    out.values[out.count] = in.values[i];
    if (type->type == FFI_TYPE_STRUCT && type->size > 16 &&
        !IsFloatingStructure(type)) {
      // Passed as the address of a copy that the caller made: the value's
      // own room, made for this call alone, is that copy.
      auto** address = static_cast<void**>(arena->Allocate(sizeof(void*)));
      *address = in.values[i];
      out.types[out.count] = &ffi_type_pointer;
      out.values[out.count] = address;
    }
    ++out.count;
  }
  if (in.fixed == in.count) out.fixed = out.count;
  out.types[out.count] = nullptr;
  return out;
}

}  // namespace

std::vector<ffi_type*> PlaceParameters(std::span<ffi_type* const> types,
                                       ffi_type* result,
                                       std::vector<unsigned>* positions,
                                       Convention convention) {
  std::vector<ffi_type*> placed;
  positions->clear();
  unsigned next_register = 0;
  unsigned integers =
      convention == Convention::kSystemV && ReturnedInMemory(result, nullptr)
          ? 1
          : 0;
  unsigned vectors = 0;
  for (ffi_type* type : types) {
    if (convention == Convention::kArm64 && Arm64Pads(type, &next_register)) {
      placed.push_back(&ffi_type_uint64);
    }
    positions->push_back(static_cast<unsigned>(placed.size()));
    if (convention == Convention::kSystemV) {
      Registers registers = ArgumentRegisters(type, nullptr);
      if (integers + registers.integers <= kIntegerRegisters &&
          vectors + registers.vectors <= kVectorRegisters) {
        integers += registers.integers;
        vectors += registers.vectors;
        // A structure of two eightbytes whose upper one takes no register:
        // libffi's closures would take a second register for it, so they
        // are given its lower eightbyte's register alone.
        if (registers.eightbytes == 1 && type->size > 8) {
          placed.push_back(registers.classes[0] == Class::kInteger
                               ? &ffi_type_uint64
                               : &ffi_type_double);
          continue;
        }
      }
    }
    placed.push_back(type);
  }
  return placed;
}

ffi_type* PlaceStructureResult(ffi_type* result, Convention convention) {
  if (convention != Convention::kSystemV) return result;
  const ffi_type* inner = result;
  // A structure of one element, however nested: most have more.
  while (inner->type == FFI_TYPE_STRUCT && inner->elements[0] != nullptr &&
         inner->elements[1] == nullptr && inner->size == 16) {
    inner = inner->elements[0];
  }
  if (inner == result || inner->size != 16) return result;
  if (inner->type == FFI_TYPE_LONGDOUBLE) return &ffi_type_longdouble;
  return result;
}

FfiArguments PlaceStructures(const FfiArguments& arguments, ffi_type* result,
                             Arena* arena, Convention convention,
                             ClassMemo* memo) {
  switch (convention) {
    case Convention::kSystemV:
      return PlaceForSystemV(arguments, result, arena, memo);
    case Convention::kArm64:
      return PlaceForArm64(arguments, arena);
    case Convention::kOther:
      break;
  }
  return arguments;
}
