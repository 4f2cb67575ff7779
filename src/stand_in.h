#ifndef LIBCALL_STAND_IN_H_
#define LIBCALL_STAND_IN_H_

// libffi describes structures by their fields, laid out its own way, and
// has no unions, bit fields or packing. A record laid out here is passed to
// libffi as a stand-in: a libffi structure of the record's size and
// alignment whose elements make libffi, and PlaceStructures, pass and
// return it by value in the registers (or memory) where the platform's C
// compiler passes the record.

#include <ffi.h>

#include "arena.h"
#include "placement.h"
#include "shape.h"

// The stand-in for `record` (laid out already), in `arena`, under
// `convention`. x86-64 System V: in memory when larger than 16 bytes or
// with a field off its alignment, else an element per eightbyte (integer
// where any integer lies in it, else floating); arm64: a homogeneous
// floating-point aggregate as its floats or doubles, anything else as
// integer words. Throws Error for a record that holds a value of a type
// these rules do not cover; std::bad_alloc.
ffi_type* StandInType(const Shape& record, Arena* arena,
                      Convention convention = kNativeConvention);

#endif  // LIBCALL_STAND_IN_H_
