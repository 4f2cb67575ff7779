#ifndef LIBCALL_JSON_READER_H_
#define LIBCALL_JSON_READER_H_

// JSON text to values: one pass over one copy of the text, strings without
// escapes viewed in place.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "json.h"
#include "stack.h"

namespace json {

// Arrays and objects nested deeper than this are refused.
inline constexpr int kMaxDepth = 1000;

class TextReader;

// A reader of many texts, whose working storage is kept from one text to
// the next, so that a run or a session of many texts allocates it once.
class Reader {
 public:
  Reader();
  ~Reader();
  // Reads exactly one JSON value from `text`, as Parse below.
  Value Parse(std::string_view text, std::string_view source, Arena* arena);
  // Reading a nested value is refused, as nesting too deep is, once it
  // would leave `stack` (which must outlive the reader; null: none) less
  // than kStackMargin. Its figures are asked for only when a text nests
  // deeper than kLevelsBetweenLooks.
  void set_stack(const StackRoom* stack);

  static constexpr size_t kStackMargin = size_t{64} << 10;
  static constexpr int kLevelsBetweenLooks = 16;

 private:
  std::unique_ptr<TextReader> text_reader_;
};

// Reads exactly one JSON value from `text`. The text is copied into
// `arena`; strings without escapes and the digits of big integers refer to
// that copy, and everything else is put in `arena` too, which must outlive
// the value. Throws Error naming `source`, the fault and its line, column
// and character offset on a syntax fault, invalid UTF-8 or nesting deeper
// than kMaxDepth.
Value Parse(std::string_view text, std::string_view source, Arena* arena);

}  // namespace json

#endif  // LIBCALL_JSON_READER_H_
