#ifndef LIBCALL_C_ATTRIBUTE_H_
#define LIBCALL_C_ATTRIBUTE_H_

// The packing and alignment that C declarations give structures and their
// fields: GCC's __attribute__((packed, aligned(N))) lists and alignment
// constants, as the C declaration reader reads them.

#include <cstddef>

#include "c_token.h"

namespace c {

// The largest alignment a structure or a field is given, as linkers and
// loaders allow.
inline constexpr size_t kMaxAlignment = 4096;

// What a structure or a field is given by attributes.
struct Attributes {
  bool packed = false;
  size_t align = 0;  // The largest aligned(N); 0 if none.
};

// Any number of __attribute__((...)) lists from `in`'s next token: packed
// or __packed__ and aligned(N) or __aligned__(N) for a structure, the
// aligned ones alone for a field. Throws Error at another attribute.
Attributes ReadAttributes(Tokens* in, bool of_field);

// Whether `in`'s next tokens are one or more __attribute__((...)) lists
// and a "{" after them.
bool AttributesBeforeBody(const Tokens& in);

// An alignment, `in`'s next token: a decimal power of two from 1 to
// kMaxAlignment. Throws Error at another token.
size_t ReadAlignment(Tokens* in);

}  // namespace c

#endif  // LIBCALL_C_ATTRIBUTE_H_
