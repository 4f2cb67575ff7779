#include "record_layout.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

size_t AlignUp(size_t at, size_t align) {
  return align <= 1 ? at : (at + align - 1) / align * align;
}

// The alignment a field that is no bit field keeps in the record.
size_t FieldAlignment(const Field& field, const RecordRules& rules) {
  size_t align = rules.packed ? 1 : field.shape->align;
  align = std::max(align, field.align);
  if (rules.pack != 0) align = std::min(align, rules.pack);
  return align;
}

// Where a bit field of `field.bits` bits goes when the next free bit is
// `at`, and the alignment it gives the record (0: none).
size_t PlaceBitField(const Field& field, const RecordRules& rules,
                     UnnamedBitFields unnamed, size_t at, size_t* weight) {
  size_t type_align = field.shape->align;
  size_t unit = 8 * field.shape->size;
  bool loose = rules.packed || rules.pack != 0;
  bool weighs = !field.name.empty() || unnamed == UnnamedBitFields::kAligning;
  // A zero width aligns what follows to its type, packed or not, as GCC
  // does.
  if (field.bits == 0) {
    *weight = weighs ? type_align : 0;
    return AlignUp(at, 8 * type_align);
  }
  // A pack's limit caps an alignment asked for too (GCC; clang leaves the
  // field unmoved), and takes the place of packing for the type's weight.
  size_t asked = field.align;
  if (rules.pack != 0) asked = std::min(asked, rules.pack);
  size_t type_weight = rules.pack != 0 ? std::min(type_align, rules.pack)
                       : rules.packed  ? 1
                                       : type_align;
  *weight = weighs ? std::max(type_weight, asked) : 0;
  // An alignment asked for moves the field to it, as GCC and clang do.
  if (asked != 0) at = AlignUp(at, 8 * asked);
  // Unpacked, a bit field never crosses a boundary of its type's units.
  if (!loose && at / unit != (at + field.bits - 1) / unit) {
    return AlignUp(at, 8 * type_align);
  }
  return at;
}

}  // namespace

void LayOutRecord(std::span<Field> fields, const RecordRules& rules,
                  Shape* record, UnnamedBitFields unnamed,
                  size_t* natural_align) {
  size_t at = 0;    // The next free bit of a structure.
  size_t bits = 0;  // The record's extent in bits.
  size_t align = 1;
  for (Field& field : fields) {
    size_t start = rules.is_union ? 0 : at;
    size_t extent;
    if (field.is_bit_field) {
      size_t weight;
      start = PlaceBitField(field, rules, unnamed, start, &weight);
      align = std::max(align, weight);
      field.bit_offset = start;
      field.offset = start / 8;
      extent = field.bits;
    } else {
      size_t field_align = FieldAlignment(field, rules);
      align = std::max(align, field_align);
      start = AlignUp(start, 8 * field_align);
      field.offset = start / 8;
      extent = 8 * field.elements() * field.shape->size;
    }
    at = start + extent;
    bits = std::max(bits, at);
  }
  if (natural_align != nullptr) *natural_align = align;
  align = std::max(align, rules.align);
  record->align = align;
  record->size = AlignUp((bits + 7) / 8, align);
}

bool IsSignedBitField(const Field& field) {
  return IsSignedType(field.shape->scalar->type);
}

uint64_t ReadBitField(const void* record, const Field& field) {
  if (field.bits == 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(record);
  uint64_t value = 0;
  for (unsigned i = 0; i < field.bits; ++i) {
    size_t bit = field.bit_offset + i;
    value |= uint64_t{(bytes[bit / 8] >> (bit % 8)) & 1u} << i;
  }
  if (field.bits < 64 && IsSignedBitField(field) &&
      (value >> (field.bits - 1)) != 0) {
    value |= ~uint64_t{0} << field.bits;
  }
  return value;
}

void WriteBitField(void* record, const Field& field, uint64_t bits) {
  auto* bytes = static_cast<unsigned char*>(record);
  for (unsigned i = 0; i < field.bits; ++i) {
    size_t bit = field.bit_offset + i;
    auto mask = static_cast<unsigned char>(1u << (bit % 8));
    if ((bits >> i) & 1) {
      bytes[bit / 8] |= mask;
    } else {
      bytes[bit / 8] &= static_cast<unsigned char>(~mask);
    }
  }
}
