#ifndef LIBCALL_NATIVE_CALL_H_
#define LIBCALL_NATIVE_CALL_H_

// One call of a native function: the library and its symbol, and the call
// through libffi of a function described by its converted arguments and
// its result's type. Nothing here reads or writes JSON.

#include <map>
#include <span>
#include <string>
#include <string_view>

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

// Libraries opened once each and symbols looked up once each, for a run of
// many calls. Nothing is ever closed.
class Libraries {
 public:
  // OpenLibrary, remembered by path. Throws as OpenLibrary (a refusal is not
  // remembered: the next request tries again).
  void* Open(std::string_view lib_path);
  // FindFunction, remembered by library and name. Throws as FindFunction.
  void* Find(void* library, std::string_view func_name);

 private:
  std::map<std::string, void*, std::less<>> libraries_;
  std::map<void*, std::map<std::string, void*, std::less<>>> functions_;
};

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
                       std::span<Argument> arguments, json::Arena* arena);

#endif  // LIBCALL_NATIVE_CALL_H_
