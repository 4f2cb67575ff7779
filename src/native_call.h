#ifndef LIBCALL_NATIVE_CALL_H_
#define LIBCALL_NATIVE_CALL_H_

// One call of a native function: the library and symbol, the two
// descriptors, the converted arguments, the call through libffi and the
// reading of its result.

#include <string>
#include <string_view>
#include <vector>

#include "arrays.h"
#include "json.h"
#include "types.h"

// Calls take at most this many arguments.
inline constexpr size_t kMaxArguments = 1024;

// Opens `lib_path` as given (RTLD_NOW | RTLD_LOCAL); never closed. Throws
// Error naming the library when the loader refuses it.
void* OpenLibrary(std::string_view lib_path);

// The address of `func_name` in `library`. Throws Error with the loader's
// own text when there is no such symbol.
void* FindFunction(void* library, std::string_view func_name);

// The decoded return descriptor.
struct ResultSpec {
  // The result's type: a name outside the table is read as a C int.
  const TypeEntry* entry = &TypeEntryOf(CType::kVoid);
  bool in_table = true;     // data_type named a type of the table.
  bool is_pointer = false;  // The truth of is_pointer (absent: false).
  bool is_text = false;     // A char pointer read as a text (extension).

  // Called as returning an address: only a table type can be read through.
  bool returns_address() const { return in_table && is_pointer; }
};

// Decodes `--return_type` (its JSON in `arena`); the empty text is void.
// Throws Error for JSON faults, a non-object, a missing 'data_type' or (for
// a table type) a missing 'is_pointer', a data_type that is an array or an
// object, and a true is_text on anything but a char pointer.
ResultSpec DecodeResultSpec(std::string_view return_type, json::Arena* arena);

// One converted argument. It owns its value box or text; the address handed
// to the function is taken only once the list is complete.
struct Argument {
  enum class Kind { kValue, kBox, kText };
  Kind kind = Kind::kValue;
  const TypeEntry* entry = nullptr;
  CValue value = {};           // The by-value C value, or the box's content.
  const char* text = nullptr;  // A text argument's UTF-8 bytes and NUL.
  CountedBox counted;          // A box with a count holds its elements here.

  // Where a box's content is.
  void* box_address() {
    return counted.count != 0 ? counted.elements : value.bytes;
  }
};

// Decodes `--params` into `params_data` and converts every element, in
// order; texts, counted boxes and decoded JSON live in `arena`, and
// `params` must outlive them. Throws Error for the first fault (JSON,
// shape, type, count, conversion), and then for more than kMaxArguments
// elements.
std::vector<Argument> ConvertParams(std::string_view params, json::Arena* arena,
                                    json::Value* params_data);

// The result bytes of a call, already narrowed to the declared type.
struct RawResult {
  CValue value = {};
  void* address = nullptr;  // For pointer results.
};

// Calls `function` once with `arguments` (boxes and texts are passed by
// address) under the platform's C convention; libffi's tables go in
// `arena`. Throws Error if libffi cannot prepare the call; the function is
// then not called.
RawResult CallFunction(void* function, const ResultSpec& result,
                       std::vector<Argument>& arguments, json::Arena* arena);

// The JSON value of the result: null for void; the pointed-to value for a
// pointer result; for a text result the text (in `arena`), or null for a
// null address. Throws Error for a null pointer or a C int read through.
json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       json::Arena* arena);

#endif  // LIBCALL_NATIVE_CALL_H_
