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

// The stand-in for `record` (laid out already, its fields' alignment
// `natural_align`: its own without what the record's own description
// asks), in `arena`, under `convention`. x86-64 System V: the eightbytes
// classed and merged as GCC does (integer over floating, x87's long double
// alone returned in an x87 register), in memory when larger than 16 bytes,
// with a value off its alignment, or where the classes say so; arm64: a
// homogeneous floating-point aggregate as its members, anything else as
// integer words, passed at the natural alignment (at most 16). Throws
// Error on other platforms; std::bad_alloc.
ffi_type* StandInType(const Shape& record, size_t natural_align, Arena* arena,
                      Convention convention = kNativeConvention);

#endif  // LIBCALL_STAND_IN_H_
