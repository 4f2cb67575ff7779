#ifndef LIBCALL_C_DESCRIPTION_H_
#define LIBCALL_C_DESCRIPTION_H_

// What C declarations mean to a call: each C type as the JSON description
// a session's host would write for it, so that a function or a type
// declared in C is declared as that JSON is.
//
// Parameters: a value is passed as itself (a char as a signed or unsigned
// char, as the platform's char is); `const char *` is an input text; a
// pointer to bytes (`void *`, `unsigned char *`, `uint8_t *`) is bytes as
// many as the argument's, in base64, reported unless `const` or `_In_`; a
// pointer to a value or a structure is a box, `const` or `_In_` an input
// one, `_Out_` an output one (its argument may be null), any other an
// in-and-out one; `char *` without `const` is a text buffer sized by its
// argument, and an array parameter (`_Out_ char buf[64]`) a box of that
// many; a pointer to a function is a callback named by the parameter; any
// other pointer (`T **`, a structure whose fields are not declared) is a
// pointer to void, an address, but `_Out_ T **` and `_Inout_ T **` are a
// box of one address, reported, where the function leaves a pointer.
// Results: a `char *` is a text; a pointer to a value or a declared
// structure is read through; any other pointer is an address, an unsigned
// long. A union is whatever a structure is; an enumeration its integer
// type; a va_list an address. A type whose values mean nothing to a call
// (a _Float128 where the platform has none, a block) is a fault wherever a
// value of it is passed. `_In_reads_(N)` is `_In_` on a function's
// parameter; on a callback's pointer it counts the elements it is given,
// by the parameter N at each call ("count": "N") or the number N.

#include <string>

#include "c_declaration.h"

namespace c {

// The JSON parameter object (without value) for `param`, the `position`th
// (from 1) of its function. Throws Error for a structure passed by value
// whose fields are not declared, and for an array of arrays.
std::string ParamDescription(const Param& param, size_t position);

// The JSON return description of a function's result of `type` ("" for
// void). Throws Error as ParamDescription.
std::string ResultDescription(const TypeRef& type);

// The JSON {"params": [DESC, ...], "return_type": DESC} of a callback of
// the type `function`: what it is given read as results are (a pointer
// marked _In_reads_ counted, the parameter counting it named), what it
// returns as its data_type. Throws Error as ParamDescription, and for an
// _In_reads_ that names none of its parameters or marks no pointer to
// values.
std::string FunctionDescription(const Type& function);

// The JSON data_type of a structure, {"struct": [FIELD, ...]} with "pack",
// "packed" and "align" when it is given them ({"union": ...} for a union;
// a FIELD has "bits" and "align" when given them, "count": 0 for a
// flexible array, and no name for an anonymous member, whose data_type is
// a record), or of a typedef's type when it names a structure or a
// scalar; empty for a type that JSON names no other way (a pointer, a
// function). With `expand`, the records it holds are described in place
// rather than named. Throws Error for a field of no description this
// program has (an array of no size but the last, an incomplete structure
// by value) and for a type whose values mean nothing to a call.
std::string TypeDescription(const TypeRef& type, bool expand = false);

}  // namespace c

#endif  // LIBCALL_C_DESCRIPTION_H_
