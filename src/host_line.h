#ifndef LIBCALL_HOST_LINE_H_
#define LIBCALL_HOST_LINE_H_

// What a line from a session's host is: every line is told apart here,
// whether the session waits for a request or a callback for its return; a
// call by handle as hosts write it is read without the general reading.

#include <cstdint>
#include <string>
#include <string_view>

#include "arena.h"
#include "declarations.h"
#include "json.h"
#include "json_reader.h"

// What a line from the host is.
struct HostLine {
  enum class Kind {
    kUnreadable,    // Not JSON: `fault` says why.
    kNotObject,     // JSON, but no object.
    kReturn,        // An object with a "return" member, `returned`.
    kCallByHandle,  // {"call": `handle`, "args": `message`}, as hosts write
                    // it.
    kRequest,       // Any other object.
  };
  Kind kind = Kind::kRequest;
  json::Value message;  // The line's JSON value; a call by handle's args.
  std::string fault;
  uint64_t handle = 0;
  // A call by handle's tag, read with it (other requests' are found as
  // their members are read).
  bool tagged = false;
  uint64_t tag = 0;
  // A call by handle's arguments, when they were read plainly (then
  // `message` holds nothing).
  const Argument* arguments = nullptr;
};

// Reads `line`: a call by handle as hosts write it ({"call": N, "args":
// [...]}, tagged or not) its arguments alone, plainly when `declarations`
// can; anything else the general way (values in `arena`), its kind told.
// Does not throw but std::bad_alloc: a line that does not read is
// kUnreadable.
HostLine ReadHostLine(std::string_view line, const Declarations& declarations,
                      json::Reader& reader, Arena* arena);

// The members of a return line, read in one pass.
struct ReturnLine {
  const json::Value* value = nullptr;
  const json::Value* id = nullptr;
  const json::Value* error = nullptr;  // Failing its callback, the text.
};

// Reads the return line `message` into `out`: its value, the id it answers
// and, failing its callback, the error's text, alone (anything beside them
// is a typo or a request sent wrong, and never ignored). The fault, or the
// empty string. Throws std::bad_alloc only.
std::string ReadReturn(const json::Value& message, ReturnLine* out);

#endif  // LIBCALL_HOST_LINE_H_
