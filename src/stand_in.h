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

// Whose rules pass a record where GCC and clang pass it otherwise: the
// platform's own compiler's, GCC's on Linux and clang's on Apple's
// platforms.
enum class Compiler { kGcc, kClang };
#if defined(__APPLE__)
inline constexpr Compiler kNativeCompiler = Compiler::kClang;
#else
inline constexpr Compiler kNativeCompiler = Compiler::kGcc;
#endif

// The stand-in for `record` (laid out already, its fields' alignment
// `natural_align`: its own without what the record's own description
// asks), in `arena`, under `convention`. x86-64 System V: the eightbytes
// classed and merged as GCC does (integer over floating, x87's long double
// alone returned in an x87 register), in memory when larger than 16 bytes,
// with a value off its alignment, or where the classes say so; arm64: a
// homogeneous floating-point aggregate as its members, anything else as
// integer words, passed at the natural alignment (at most 16). Where GCC
// and clang differ, as `compiler` does: GCC classes a union's bit field as
// a value of the narrowest machine integer holding its width (a zero width
// a byte), an unnamed bit field of a structure as an integer, a bit field
// of a machine integer's width at a multiple of it (wider than a byte only
// outside a packed structure) as that integer, an array by its first
// element alone, and a value off its alignment by its own type's alignment
// alone, and skips a structure's zero-width bit field in an arm64 floating
// aggregate; clang skips unnamed bit fields and passes a record placed off
// its alignment in memory. Throws Error on other platforms;
// std::bad_alloc.
ffi_type* StandInType(const Shape& record, size_t natural_align, Arena* arena,
                      Convention convention = kNativeConvention,
                      Compiler compiler = kNativeCompiler);

#endif  // LIBCALL_STAND_IN_H_
