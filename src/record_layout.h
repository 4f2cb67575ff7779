#ifndef LIBCALL_RECORD_LAYOUT_H_
#define LIBCALL_RECORD_LAYOUT_H_

// Where the fields of a record go when libffi cannot tell: unions, bit
// fields, packed structures and alignments a description asks for, laid
// out as GCC and clang lay them out for the platform. The bits of a bit
// field are numbered from the record's first byte, low bit first (the
// platforms here are little-endian).

#include <cstddef>
#include <cstdint>
#include <span>

#include "shape.h"

// What a record's description asks of its layout.
struct RecordRules {
  bool is_union = false;
  size_t pack = 0;      // #pragma pack(N): no field aligned past N; 0: none.
  bool packed = false;  // __attribute__((packed)): fields at alignment 1,
                        // save those whose alignment was asked for.
  size_t align = 0;     // The record's own alignment asked for; 0: none.
};

// How a platform's C compiler lets unnamed bit fields (`int : 3;`, `int :
// 0;`) weigh on a record's alignment: not at all (x86-64, Apple's arm64),
// or as named ones do (arm64 elsewhere).
enum class UnnamedBitFields { kIgnored, kAligning };

#if defined(__aarch64__) && !defined(__APPLE__)
inline constexpr UnnamedBitFields kNativeUnnamedBitFields =
    UnnamedBitFields::kAligning;
#else
inline constexpr UnnamedBitFields kNativeUnnamedBitFields =
    UnnamedBitFields::kIgnored;
#endif

// Sets each field's offset (a bit field's bit_offset, and offset to the
// byte of its first bit) and the record's size and alignment, by `rules`.
// Does not throw.
// `natural_align`, when given, gets the alignment of the fields alone (the
// record's without `rules.align`), which arm64 passes it at.
void LayOutRecord(std::span<Field> fields, const RecordRules& rules,
                  Shape* record,
                  UnnamedBitFields unnamed = kNativeUnnamedBitFields,
                  size_t* natural_align = nullptr);

// The bit field `field` of the record at `record`, widened to 64 bits as
// C widens its type (sign-extended for a signed one). Does not throw.
uint64_t ReadBitField(const void* record, const Field& field);

// Stores the low `field.bits` bits of `bits` in the bit field `field` of
// the record at `record`, leaving every other bit as it was. Does not
// throw.
void WriteBitField(void* record, const Field& field, uint64_t bits);

// Whether a bit field of `field`'s type reads as a signed value. Does not
// throw.
bool IsSignedBitField(const Field& field);

#endif  // LIBCALL_RECORD_LAYOUT_H_
