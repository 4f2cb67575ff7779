#ifndef LIBCALL_C_ATTRIBUTE_H_
#define LIBCALL_C_ATTRIBUTE_H_

// What GCC's __attribute__((...)) lists, _Alignas and __asm__ labels give
// the C declaration reader: packing and alignment, which it keeps; the
// symbol a function is bound to; attributes that change how a value is laid
// out or a function called, which it does not follow and names; and all
// others (nonnull, deprecated, format, visibility...), passed over.

#include <cstddef>
#include <optional>
#include <string>

#include "c_expression.h"
#include "c_token.h"

namespace c {

// The largest alignment a structure or a field is given, as linkers and
// loaders allow.
inline constexpr size_t kMaxAlignment = 4096;

// What attributes give what they are written on.
struct Attributes {
  bool packed = false;
  size_t align = 0;  // The largest aligned(N); 0 if none.
  // The first attribute that changes a layout or a call ("vector_size",
  // "ms_abi"), which the reader does not follow; empty if none.
  std::string unfollowed;
  // mode(M)'s machine mode without its underscores ("word", "DI"); empty
  // if none.
  std::string mode;
};

// The width in bits of an integer of the machine mode `mode` (QI, HI, SI,
// DI, TI, word, pointer); 0 for another mode.
size_t ModeWidth(std::string_view mode);

// Whether `in`'s token `ahead` begins an attribute list (__attribute__ or
// __attribute).
bool AtAttribute(const Tokens& in, size_t ahead = 0);

// Any number of attribute lists from `in`'s next token, added to `read`:
// packed (or __packed__), aligned(N) (an integer constant expression, the
// platform's largest alignment when N is left out), and the names of
// others. Throws Error at a list that does not read, and at an alignment
// that is no power of two from 1 to kMaxAlignment.
void ReadAttributes(Tokens* in, ExpressionContext* context, Attributes* read);

// Whether `in`'s next tokens are one or more attribute lists and a "{"
// after them.
bool AttributesBeforeBody(const Tokens& in);

// An alignment at `in`'s next token: an integer constant expression whose
// value is a power of two from 1 to kMaxAlignment. Throws Error at
// another.
size_t ReadAlignment(Tokens* in, ExpressionContext* context);

// Whether `in`'s next token begins an asm label (__asm__, __asm or asm).
bool AtAsmLabel(const Tokens& in);

// An asm label, `__asm__ ("" "name")`, at `in`'s next token: the symbol it
// names as the loader looks it up (without the platform's prefix of C
// names, where it has one). Throws Error at a label that does not read.
std::string ReadAsmLabel(Tokens* in);

}  // namespace c

#endif  // LIBCALL_C_ATTRIBUTE_H_
