#ifndef LIBCALL_REQUEST_H_
#define LIBCALL_REQUEST_H_

// A call's parameter objects, as JSON values, turned into its arguments:
// values, boxes, texts and callbacks.

#include <cstdint>
#include <span>

#include "arena.h"
#include "arrays.h"
#include "callback.h"
#include "description.h"
#include "json.h"
#include "native_call.h"
#include "shape_cache.h"

// What a parameter object says of its argument, all but its value: worked
// out as a call's parameters are read, or once for a declared function's.
// Its pointers refer to the description, which must outlive it.
struct ParamPlan {
  enum class Form : uint8_t {
    kValue,       // Passed by value.
    kBox,         // A box of one value, whose address is passed.
    kCountedBox,  // A box of `count` values.
    kText,        // A char by value: a text's address (or, variadic and
                  // given as a number, that char).
    kCallback,    // A closure's function pointer.
    kAddress,     // A pointer to void (in a session): an address, or null.
  };
  Form form = Form::kValue;
  bool variadic = false;
  bool is_out = false;         // A box reported after the call.
  bool open_count = false;     // A declared counted box whose count each
                               // call's argument tells.
  bool bytes_escaped = false;  // A text whose lone surrogates U+DC80 to
                               // U+DCFF are the bytes 0x80 to 0xFF.
  bool exact = false;          // An out-parameter's floating values reported as
                               // exact texts.
  Encoding encoding = Encoding::kJson;
  size_t count = 0;
  const Shape* shape = nullptr;
  const json::Value* name = nullptr;       // Echoed in the report; a
                                           // callback's name.
  const json::Value* data_type = nullptr;  // Echoed; a callback's, with its
                                           // "function".
};

// The shape that a parameter's data_type names among the names `dialect`
// knows; structures kept in `shapes` when given, else built in `arena`.
// Throws Error "Unsupported parameter type: ..." for a name of no type, and
// as ShapeOf for a faulty structure.
const Shape& ParamShape(const json::Value& data_type, const Place& where,
                        Dialect dialect, Arena* arena, ShapeCache* shapes);

// Makes `arg` (the default Argument beforehand) from `plan` and `value`,
// its boxes and texts in `arena`: a box's elements taken from `budget`, a
// callback's closure from `callbacks`. A null `value` leaves a box at zero
// (only a box may be given none). Throws Error naming `where` for a value
// that does not convert, and for a box past the budget.
void MakeArgument(const ParamPlan& plan, const json::Value* value,
                  const Place& where, CountBudget* budget, Callbacks* callbacks,
                  Arena* arena, ShapeCache* shapes, Argument* arg);

// The address that `value` is for a pointer: an integer from 0 to
// 2^64 - 1, or null (the null pointer). False, leaving `address` as it
// was, for any other value. Does not throw.
bool ReadAddress(const json::Value& value, uintptr_t* address);

// Makes `arg` (the default Argument beforehand) pass `address` for the
// pointer parameter `plan` as the host gave it: borrowed, so that an
// out-parameter given it is not reported. Does not throw.
void PassAddress(const ParamPlan& plan, uintptr_t address, Argument* arg);

// Converts every element of `params_data` (which must be an array), in
// order, read in `dialect`; values, boxes and texts live in `arena`, and may
// refer to `params_data`, which must outlive them. Counted boxes take their
// elements from `budget`; callback parameters get their closures from
// `callbacks` (a session's; null in a one-shot run, where they are
// refused); structure shapes are kept in `shapes` when given. Throws Error
// for a non-array and for the first faulty element (shape, type, count,
// variadic order, callback, conversion, and in a session a member it does
// not know), and then for more than kMaxArguments elements.
std::span<Argument> ConvertParams(const json::Value& params_data,
                                  Dialect dialect, CountBudget* budget,
                                  Arena* arena, Callbacks* callbacks = nullptr,
                                  ShapeCache* shapes = nullptr);

// What a session's parameter object is planned as.
enum class PlanOf {
  kDeclared,  // A declared function's parameter: no value and no
              // is_variadic; a null count is left open, to each call's
              // argument.
  kVariadic,  // One of a declared function's varargs: after its fixed
              // parameters, and variadic unless it says otherwise (and
              // then refused).
};

// The plan of a session's parameter object `param` (its value is not
// looked at) as `of` says, faults naming `where`, as a call's parameters
// are planned. Throws Error as ConvertParams does for one element.
ParamPlan PlanParam(const json::Value& param, const Place& where, PlanOf of,
                    Callbacks* callbacks, Arena* arena, ShapeCache* shapes);

#endif  // LIBCALL_REQUEST_H_
