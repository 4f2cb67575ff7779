#ifndef LIBCALL_C_DIRECTIVE_H_
#define LIBCALL_C_DIRECTIVE_H_

// The preprocessor lines a preprocessed C text holds (`cc -E -dD`): line
// markers, #pragma pack, other pragmas, #define and #undef, each told
// apart; and the packing that #pragma pack lines leave in force.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "c_token.h"

namespace c {

// One preprocessor line, as its reader follows it.
struct DirectiveLine {
  enum class Kind {
    kNone,           // "#" alone, #ident, a pragma that means nothing here.
    kLineMarker,     // `# 12 "file.h" 1`, `#line 12 "file.h"`: `name` is the
                     // file.
    kPack,           // #pragma pack(...): `name` is "push", "pop", "set" or
                     // "show", `value` the packing (0: none), `label` push's
                     // or pop's identifier.
    kDefine,         // An object-like macro: `name`, and `body` its text.
    kFunctionMacro,  // A macro with parameters: `name`.
    kUndef,          // `name`.
  };
  Kind kind = Kind::kNone;
  std::string name;
  std::string_view body;
  std::string label;
  size_t value = 0;
};

// What `directive` is. Throws Error, naming its line, for a line that
// asks what this reader does not do (#include, #if and the other
// conditionals, #error), and for a #pragma pack it cannot read.
DirectiveLine ReadDirective(const Directive& directive);

// The #pragma pack in force, as GCC keeps it: set, pushed and popped.
class Packing {
 public:
  // Follows the pack line `line`. Throws Error, naming `line_number`, for
  // a pop of nothing pushed.
  void Follow(const DirectiveLine& line, size_t line_number);
  // The packing in force: a power of two, or 0 for none.
  size_t current() const { return current_; }

 private:
  size_t current_ = 0;
  std::vector<std::pair<std::string, size_t>> pushed_;
};

}  // namespace c

#endif  // LIBCALL_C_DIRECTIVE_H_
