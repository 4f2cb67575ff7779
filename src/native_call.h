#ifndef LIBCALL_NATIVE_CALL_H_
#define LIBCALL_NATIVE_CALL_H_

// One call of a native function: the library and its symbol, and the call
// through libffi of a function described by its converted arguments and
// its result's type. Nothing here reads or writes JSON.

#include <atomic>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arena.h"
#include "arrays.h"
#include "gate.h"
#include "json.h"
#include "placement.h"
#include "shape.h"
#include "stack.h"

// Calls take at most this many arguments.
inline constexpr size_t kMaxArguments = 1024;

// The decoded return descriptor.
struct ResultSpec {
  // The result's shape: a name outside the table is read as a C int.
  const Shape* shape = &ScalarShape(CType::kVoid);
  bool in_table = true;     // data_type named a type of the table (or a
                            // structure).
  bool is_pointer = false;  // The truth of is_pointer (absent: false).
  bool is_text = false;     // A char pointer read as a text (extension).
  size_t count = 0;         // A pointer read as this many (extension)...
  Encoding encoding = Encoding::kJson;  // ...bytes as base64 (extension).
  bool wants_errno = false;  // errno reported beside the result (extension).
  bool exact = false;        // Floating values read as exact texts (extension).
  // A declared function's pointer result: a null one reads as null, not as
  // a fault.
  bool null_is_null = false;
  // A scalar of 8 bytes at most, read back as it is (the usual result):
  // what DecodeResultSpec finds, false where it is not told.
  bool plain_scalar = false;

  bool is_void() const { return shape->is_void(); }
  // Called as returning an address: only a table type can be read through.
  bool returns_address() const { return in_table && is_pointer; }
};

// One converted argument, its storage in the arena of the call.
struct Argument {
  enum class Kind {
    kValue,  // `data` holds the value, passed as `passed_as`.
    kBox,    // `data` is a box whose address is passed.
    kText,   // `data` is a text (UTF-8 and a NUL) whose address is passed.
  };
  // The small members first, in one word.
  Kind kind = Kind::kValue;
  bool variadic = false;  // After the fixed parameters (extension).
  bool counted = false;   // A box with a count (0 or more) of elements...
  Encoding encoding = Encoding::kJson;  // ...which travel so.
  bool exact = false;  // An out-parameter's floating values reported as
                       // exact texts (extension).
  // An out-parameter, a box whose parameter's is_in was false: the report
  // echoes its name (null: none, echoed as "") and its data_type as the
  // request gave them, which must outlive the argument.
  bool is_out = false;
  // A pointer the host gave as an address, or the null pointer, in `data`:
  // passed as it is, and nothing of it is read back (nor reported).
  bool borrowed = false;
  const Shape* shape = nullptr;  // Of the value, or of the box's elements.
  void* data = nullptr;
  size_t count = 0;               // A counted box's elements.
  ffi_type* passed_as = nullptr;  // A value's type as passed: a variadic
                                  // one's after C's default promotions.
  const json::Value* name = nullptr;
  const json::Value* data_type = nullptr;
};

// What a call gave back.
struct RawResult {
  const void* value = nullptr;  // The result as its shape holds it.
  void* address = nullptr;      // A pointer result.
  int error_number = 0;         // errno after the call, when asked for.
};

// The room a result of `result` takes where libffi puts it: an ffi_arg at
// least, into which it widens integers; a structure's size when larger.
size_t ResultSize(const ResultSpec& result);

// libffi's preparations of calls, kept by signature (the types libffi
// passes the arguments and the result as, and where the variadic ones
// begin) for a run of many calls. Only signatures whose types outlive every
// call are kept (the table's scalars, and structures whose shapes are
// kept), at most kMaxKept of them; a kept preparation is never dropped,
// since a call in progress may use it while a callback makes another.
class PreparedCalls {
 public:
  static constexpr size_t kMaxKept = 1024;

  // The preparation of a call of `arguments` returning `result`: a kept
  // one, or one made now, kept when `lasting` and there is room, else in
  // `arena`. Throws Error when libffi cannot prepare it.
  const ffi_cif* Prepare(const FfiArguments& arguments, ffi_type* result,
                         bool lasting, Arena* arena);

  // The classifications of structure types that last, kept with the
  // preparations they lead to.
  ClassMemo* classes() { return &classes_; }

 private:
  struct Kept {
    std::vector<ffi_type*> types;  // With the null that ends them.
    unsigned fixed = 0;
    ffi_cif cif;
  };
  std::unordered_map<std::string, Kept> kept_;
  std::string key_;  // The signature being looked up, its room reused.
  const Kept* last_ = nullptr;  // The one given last.
  ClassMemo classes_;
};

// Calls `function` once with `arguments` (boxes and texts are passed by
// address; variadic ones after the fixed ones, prepared as a variadic call)
// under the platform's C convention, on the thread whose stack is `stack`;
// libffi's tables and the result go in `arena`, its preparation kept in
// `prepared` when given. errno is set to 0 just before the call and read
// just after when the result description asks for it. Throws Error if
// libffi cannot prepare the call, and if the arguments passed by value, as
// copied to be passed, would leave the called code too little of the stack
// (StackRoom::Leaves); the function is then not called. With `gate`, the
// gate is open while the function runs, so that callbacks called on other
// threads come in.
RawResult CallFunction(void* function, const ResultSpec& result,
                       std::span<const Argument> arguments,
                       const StackRoom& stack, Arena* arena,
                       PreparedCalls* prepared = nullptr, Gate* gate = nullptr);

// A signature prepared once for many calls: the argument and result types
// of a function that takes no structure by value and is not variadic, so
// that its calls are made without describing or preparing anything again.
struct PreparedSignature {
  std::vector<ffi_type*> types;  // With the null that ends them.
  ffi_cif cif;
};

// Prepares `signature` for arguments passed as `types` (a box's or a
// text's as a pointer) and the result `result`. False when libffi cannot
// prepare it (the calls then go the usual way). Does not throw but
// std::bad_alloc.
bool PrepareSignature(std::vector<ffi_type*> types, const ResultSpec& result,
                      PreparedSignature* signature);

// Calls `function` once with `arguments`, which `signature` was prepared
// for, as CallFunction does, with `arena` for the values' table and the
// result, the gate open while it runs when given. Does not throw but
// std::bad_alloc.
RawResult CallPrepared(void* function, const PreparedSignature& signature,
                       const ResultSpec& result,
                       std::span<const Argument> arguments, Arena* arena,
                       Gate* gate = nullptr);

// Calls `function`, which `signature` was prepared for, once for each of
// `rows` rows of packed arguments at `args` (`row_size` bytes each, its
// arguments at `offsets`, passed by value as they lie), and stores each
// result, narrowed as CallPrepared's (`result_size` bytes), at `results`
// (nothing for void); `*row` is the row reached before each call. The gate
// is open while each runs when given. Does not throw but std::bad_alloc.
void CallRows(void* function, const PreparedSignature& signature,
              const ResultSpec& result, std::span<const size_t> offsets,
              const char* args, size_t row_size, size_t rows, char* results,
              size_t result_size, std::atomic<uint64_t>* row, Arena* arena,
              Gate* gate = nullptr);

#endif  // LIBCALL_NATIVE_CALL_H_
