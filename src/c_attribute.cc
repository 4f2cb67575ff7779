#include "c_attribute.h"

#include <algorithm>
#include <optional>
#include <string>

namespace c {

Attributes ReadAttributes(Tokens* in, bool of_field) {
  Attributes read;
  while (in->TakeIf("__attribute__")) {
    in->Expect("(");
    in->Expect("(");
    if (!in->Is(")")) {
      do {
        const Token& name = in->Take();
        bool is_word = name.kind == Token::Kind::kWord;
        if (is_word && (name.text == "aligned" || name.text == "__aligned__")) {
          in->Expect("(");
          read.align = std::max(read.align, ReadAlignment(in));
          in->Expect(")");
        } else if (is_word && !of_field &&
                   (name.text == "packed" || name.text == "__packed__")) {
          read.packed = true;
        } else {
          Tokens::Fail(name, of_field
                                 ? "aligned(N), the one attribute a field takes"
                                 : "packed or aligned(N)");
        }
      } while (in->TakeIf(","));
    }
    in->Expect(")");
    in->Expect(")");
  }
  return read;
}

bool AttributesBeforeBody(const Tokens& in) {
  size_t ahead = 0;
  while (in.Is("__attribute__", ahead) && in.Is("(", ahead + 1)) {
    // Past the list's parentheses, from its first.
    size_t depth = 0;
    for (++ahead;; ++ahead) {
      if (in.Peek(ahead).kind == Token::Kind::kEnd) return false;
      if (in.Is("(", ahead)) {
        ++depth;
      } else if (in.Is(")", ahead) && --depth == 0) {
        break;
      }
    }
    ++ahead;
  }
  return ahead > 0 && in.Is("{", ahead);
}

size_t ReadAlignment(Tokens* in) {
  const Token& token = in->Take();
  std::optional<size_t> align = DecimalValue(token, kMaxAlignment);
  if (!align || *align == 0 || (*align & (*align - 1)) != 0) {
    Tokens::Fail(token, "an alignment, a power of two from 1 to " +
                            std::to_string(kMaxAlignment));
  }
  return *align;
}

}  // namespace c
