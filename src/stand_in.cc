#include "stand_in.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "error.h"

namespace {

// A scalar value's bytes within the record, and how registers take it: a
// complex value is its two parts; x86-64's long double (80 bits) is x87's.
struct Leaf {
  enum class Kind { kInteger, kFloating, kX87, kInMemory };
  size_t begin;
  size_t end;
  Kind kind;
  bool misaligned;  // Off its type's alignment, or in a record that is.
};

constexpr bool kX87LongDouble =
    sizeof(long double) == 16 && std::numeric_limits<long double>::digits == 64;

// The leaves of the scalar `shape` at byte `base` of a record.
void ScalarLeaves(const Shape& shape, size_t base, bool misaligned,
                  std::vector<Leaf>* leaves) {
  Leaf::Kind kind = Leaf::Kind::kInteger;
  size_t parts = 1;
  switch (shape.scalar->type) {
    case CType::kFloatComplex:
    case CType::kDoubleComplex:
      parts = 2;
      [[fallthrough]];
    case CType::kFloat:
    case CType::kDouble:
      kind = Leaf::Kind::kFloating;
      break;
    case CType::kLongDoubleComplex:
      // x86-64's complex x87 class: in memory inside a record.
      parts = 2;
      kind = kX87LongDouble ? Leaf::Kind::kInMemory : Leaf::Kind::kFloating;
      break;
    case CType::kLongDouble:
      kind = kX87LongDouble ? Leaf::Kind::kX87 : Leaf::Kind::kFloating;
      break;
    default:
      break;
  }
  size_t part = shape.size / parts;
  for (size_t i = 0; i < parts; ++i) {
    size_t at = base + i * part;
    leaves->push_back(
        {at, at + part, kind, misaligned || at % shape.align != 0});
  }
}

ffi_type* NewStructType(size_t size, size_t align,
                        const std::vector<ffi_type*>& elements, Arena* arena) {
  auto** table = static_cast<ffi_type**>(
      arena->Allocate((elements.size() + 1) * sizeof(ffi_type*)));
  std::copy(elements.begin(), elements.end(), table);
  table[elements.size()] = nullptr;
  auto* type = static_cast<ffi_type*>(arena->Allocate(sizeof(ffi_type)));
  // A size given beforehand keeps libffi from laying the elements out.
  *type = ffi_type{size, static_cast<unsigned short>(align), FFI_TYPE_STRUCT,
                   table};
  return type;
}

// An integer element of at most `bytes` bytes' room, at least `bytes` if
// it can.
ffi_type* IntegerWord(size_t bytes) {
  if (bytes >= 5) return &ffi_type_uint64;
  if (bytes >= 3) return &ffi_type_uint32;
  if (bytes == 2) return &ffi_type_uint16;
  return &ffi_type_uint8;
}

// libffi passes in memory a structure holding one larger than 32 bytes;
// PlaceStructures hands any structure holding one larger than 16 bytes to
// libffi whole. Its own elements are never read.
ffi_type* memory_marker_elements[] = {&ffi_type_uint8, nullptr};
ffi_type memory_marker = {33, 1, FFI_TYPE_STRUCT, memory_marker_elements};

// x86-64 System V's classes of an eightbyte, and their merging.
enum class Class { kNone, kInteger, kSse, kX87, kX87Up, kMemory };

Class Merge(Class a, Class b) {
  if (a == b) return a;
  if (a == Class::kNone) return b;
  if (b == Class::kNone) return a;
  if (a == Class::kMemory || b == Class::kMemory) return Class::kMemory;
  if (a == Class::kInteger || b == Class::kInteger) return Class::kInteger;
  if (a == Class::kX87 || a == Class::kX87Up || b == Class::kX87 ||
      b == Class::kX87Up) {
    return Class::kMemory;
  }
  return Class::kSse;
}

ffi_type* InMemory(const Shape& record, Arena* arena) {
  return NewStructType(record.size, record.align, {&memory_marker}, arena);
}

// Merges the class of `leaf` into the eightbytes' `classes`; false for a
// leaf that puts its record in memory.
bool MergeLeaf(const Leaf& leaf, Class classes[2]) {
  if (leaf.misaligned || leaf.kind == Leaf::Kind::kInMemory) return false;
  size_t word = leaf.begin / 8;
  if (leaf.kind == Leaf::Kind::kX87) {
    classes[word] = Merge(classes[word], Class::kX87);
    if (word + 1 < 2)
      classes[word + 1] = Merge(classes[word + 1], Class::kX87Up);
    return true;
  }
  Class of = leaf.kind == Leaf::Kind::kInteger ? Class::kInteger : Class::kSse;
  for (; word * 8 < leaf.end; ++word) classes[word] = Merge(classes[word], of);
  return true;
}

// The bytes of the narrowest machine integer (1, 2, 4 or 8 bytes) that
// holds `bits` bits, a byte for none: the type GCC gives a bit field.
size_t MachineIntegerBytes(unsigned bits) {
  size_t bytes = 1;
  while (8 * bytes < bits) bytes *= 2;
  return bytes;
}

// Whether GCC lays out the bit field `field` of a structure as a plain
// integer: a machine integer's width (8, 16, 32 or 64 bits) at a multiple
// of it, wider than a byte only outside a packed structure.
bool IsMachineInteger(const Field& field, bool packed) {
  unsigned bits = field.bits;
  bool width = bits == 8 || bits == 16 || bits == 32 || bits == 64;
  return width && field.bit_offset % bits == 0 && !(packed && bits > 8);
}

// Classes the eightbytes that `shape`, at byte `base` of a record of 16
// bytes at most, covers, merged into `classes`, as `compiler` does: a
// record is classed on its own first, and goes to memory (false) when its
// own eightbytes say so (one of the memory class, or x87's upper half
// without its lower half), whatever the record around it holds. With
// clang, `misaligned` tells a record placed off its alignment, which puts
// every value in it off too.
bool ClassifySystemV(const Shape& shape, size_t base, bool misaligned,
                     Compiler compiler, Class classes[2]) {
  if (!shape.is_struct()) {
    std::vector<Leaf> leaves;
    ScalarLeaves(shape, base, misaligned, &leaves);
    for (const Leaf& leaf : leaves) {
      if (!MergeLeaf(leaf, classes)) return false;
    }
    return true;
  }
  bool gcc = compiler == Compiler::kGcc;
  if (!gcc) misaligned = misaligned || base % shape.align != 0;
  Class own[2] = {Class::kNone, Class::kNone};
  for (const Field& field : shape.fields) {
    if (field.is_bit_field) {
      if (gcc && shape.is_union) {
        // A value of the type C gives it, whatever its width: the
        // narrowest machine integer holding it, at the union's start, off
        // its alignment when the union is.
        size_t bytes = MachineIntegerBytes(field.bits);
        Leaf value = {base, base + bytes, Leaf::Kind::kInteger,
                      base % bytes != 0};
        if (!MergeLeaf(value, own)) return false;
        continue;
      }
      if (field.bits == 0 || (!gcc && field.name.empty())) continue;
      Leaf bits = {base + field.bit_offset / 8,
                   base + (field.bit_offset + field.bits + 7) / 8,
                   Leaf::Kind::kInteger, misaligned};
      // GCC's plain integer is off its alignment when its record is.
      if (gcc && IsMachineInteger(field, shape.packed)) {
        bits.misaligned = (8 * base + field.bit_offset) % field.bits != 0;
      }
      if (!MergeLeaf(bits, own)) return false;
      continue;
    }
    if (gcc && field.count != 0) {
      // GCC classes an array by its first element alone, repeated over
      // the eightbytes the array covers: a packed element's value off its
      // alignment past the first does not put the record in memory.
      size_t at = base + field.offset;
      Class element[2] = {Class::kNone, Class::kNone};
      if (!ClassifySystemV(*field.shape, at, misaligned, compiler, element)) {
        return false;
      }
      size_t word = at / 8;
      size_t element_words = (at % 8 + field.shape->size + 7) / 8;
      size_t end = at + field.count * field.shape->size;
      for (size_t w = word; w < 2 && w * 8 < end; ++w) {
        own[w] = Merge(own[w], element[word + (w - word) % element_words]);
      }
      continue;
    }
    for (size_t i = 0; i < field.elements(); ++i) {
      size_t at = base + field.offset + i * field.shape->size;
      if (!ClassifySystemV(*field.shape, at, misaligned, compiler, own)) {
        return false;
      }
    }
  }
  size_t first = base / 8;
  size_t last =
      std::min<size_t>(1, (base + std::max<size_t>(shape.size, 1) - 1) / 8);
  for (size_t word = first; word <= last; ++word) {
    if (own[word] == Class::kMemory) return false;
    if (own[word] == Class::kX87Up &&
        (word == first || own[word - 1] != Class::kX87)) {
      return false;
    }
    classes[word] = Merge(classes[word], own[word]);
  }
  return true;
}

ffi_type* SystemVStandIn(const Shape& record, Compiler compiler, Arena* arena) {
  if (record.size > 16) return InMemory(record, arena);
  Class classes[2] = {Class::kNone, Class::kNone};
  if (!ClassifySystemV(record, 0, false, compiler, classes)) {
    return InMemory(record, arena);
  }
  std::vector<ffi_type*> elements;
  if (classes[0] == Class::kX87) {
    // One long double alone: passed in memory, returned in an x87
    // register, as libffi passes and PlaceResult returns a structure of
    // one long double.
    elements.push_back(&ffi_type_longdouble);
    return NewStructType(record.size, record.align, elements, arena);
  }
  for (size_t word = 0; word * 8 < record.size; ++word) {
    size_t bytes = std::min<size_t>(8, record.size - word * 8);
    if (classes[word] == Class::kSse) {
      elements.push_back(bytes > 4 ? &ffi_type_double : &ffi_type_float);
    } else if (classes[word] == Class::kInteger) {
      elements.push_back(IntegerWord(bytes));
    }
    // An eightbyte of padding alone takes no register: no element.
  }
  return NewStructType(record.size, record.align, elements, arena);
}

// The floating type of a homogeneous aggregate's members that a scalar
// of `type` is made of, and how many (a complex value is two); kVoid for
// none.
CType FloatPart(CType type, long* parts) {
  *parts = 1;
  switch (type) {
    case CType::kFloatComplex:
      *parts = 2;
      return CType::kFloat;
    case CType::kDoubleComplex:
      *parts = 2;
      return CType::kDouble;
    case CType::kLongDoubleComplex:
      *parts = 2;
      [[fallthrough]];
    case CType::kLongDouble:
      // Where long double is double, it is the same member type.
      return sizeof(long double) == sizeof(double) ? CType::kDouble
                                                   : CType::kLongDouble;
    case CType::kFloat:
    case CType::kDouble:
      return type;
    default:
      return CType::kVoid;
  }
}

// The members of a homogeneous floating-point aggregate that `shape` is,
// their type in `kind`; -1 when it is none. A bit field makes a record
// none, but for a structure's zero-width one with GCC, which skips it.
long FloatMembers(const Shape& shape, Compiler compiler, CType* kind) {
  if (!shape.is_struct()) {
    long parts;
    CType type = FloatPart(shape.scalar->type, &parts);
    if (type == CType::kVoid) return -1;
    if (*kind != CType::kVoid && *kind != type) return -1;
    *kind = type;
    return parts;
  }
  long members = 0;
  for (const Field& field : shape.fields) {
    if (field.is_bit_field) {
      if (compiler == Compiler::kGcc && !shape.is_union && field.bits == 0) {
        continue;
      }
      return -1;
    }
    long each = FloatMembers(*field.shape, compiler, kind);
    if (each < 0) return -1;
    long all = each * static_cast<long>(field.elements());
    members = shape.is_union ? std::max(members, all) : members + all;
  }
  // Padding (an alignment asked for, say) makes it no aggregate of them.
  if (*kind == CType::kVoid ||
      static_cast<size_t>(members) * TypeEntryOf(*kind).size != shape.size) {
    return -1;
  }
  return members;
}

// arm64's stand-in, at the alignment AAPCS64 passes `record` at: its
// fields' (the natural one: the record's own alignment asked for does not
// count), at most 16.
ffi_type* Arm64StandIn(const Shape& record, size_t natural_align,
                       Compiler compiler, Arena* arena) {
  size_t align = std::min<size_t>(natural_align, 16);
  CType kind = CType::kVoid;
  long members = FloatMembers(record, compiler, &kind);
  std::vector<ffi_type*> elements;
  if (members >= 1 && members <= 4) {
    elements.assign(members, kind == CType::kFloat    ? &ffi_type_float
                             : kind == CType::kDouble ? &ffi_type_double
                                                      : &ffi_type_longdouble);
  } else {
    for (size_t at = 0; at < record.size; at += 8) {
      elements.push_back(IntegerWord(std::min<size_t>(8, record.size - at)));
    }
  }
  return NewStructType(record.size, align, elements, arena);
}

}  // namespace

ffi_type* StandInType(const Shape& record, size_t natural_align, Arena* arena,
                      Convention convention, Compiler compiler) {
  switch (convention) {
    case Convention::kSystemV:
      return SystemVStandIn(record, compiler, arena);
    case Convention::kArm64:
      return Arm64StandIn(record, natural_align, compiler, arena);
    case Convention::kOther:
      break;
  }
  throw Error(
      "a union, a bit field or a packed structure cannot be passed by value "
      "on this platform");
}
