/*
 * Turns attribute lists, alignments and asm labels in a token stream into values the declaration
 * reader can use. ReadAttributes takes whole lists and merges them into the caller's Attributes,
 * so calls at several places in one declaration can add to the same struct; it leaves the N of
 * aligned(N) to ReadAlignment. AtAttribute, AtAsmLabel and AttributesBeforeBody only look ahead
 * and leave the stream where it was. ReadAsmLabel takes its first word untested, so AtAsmLabel has
 * to be asked first.
 */
#include "c_attribute.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "error.h"

namespace c {
namespace {

// An attribute's name without the underscores it may be spelt with:
// __packed__ is packed.
std::string_view Bare(std::string_view name) {
  // Longer than 4, so that "____" stays whole instead of becoming empty; "__x__" gives x.
  // Underscores on one side alone are kept.
  if (name.size() > 4 && name.substr(0, 2) == "__" &&
      name.substr(name.size() - 2) == "__") {
    return name.substr(2, name.size() - 4);
  }
  return name;
}

// Attributes that change how a value is laid out or a function is called:
// read as if they were not there, a declaration would mean another thing.
bool ChangesMeaning(std::string_view name) {
  // Names are compared exactly, so they stand here bare and callers pass them through Bare first.
  // "mode" is met here only when its argument is not one plain word: ReadAttributes handles that
  // form earlier.
  constexpr std::string_view kChanging[] = {"vector_size",
                                            "ext_vector_type",
                                            "mode",
                                            "transparent_union",
                                            "ms_abi",
                                            "sysv_abi",
                                            "regparm",
                                            "stdcall",
                                            "fastcall",
                                            "thiscall",
                                            "vectorcall",
                                            "pcs",
                                            "ms_struct",
                                            "scalar_storage_order",
                                            "aarch64_vector_pcs",
                                            "aarch64_sve_pcs",
                                            "preserve_most",
                                            "preserve_all",
                                            "swiftcall",
                                            "regcall",
                                            "sseregparm",
                                            "interrupt",
                                            "naked"};
  return std::find(std::begin(kChanging), std::end(kChanging), name) !=
         std::end(kChanging);
}

}  // namespace

size_t ModeWidth(std::string_view mode) {
  if (mode == "QI") return 8;
  if (mode == "HI") return 16;
  if (mode == "SI") return 32;
  if (mode == "DI") return 64;
  if (mode == "TI") return 128;
  // These two follow the platform the program is built for: 64 where pointers have 8 bytes.
  if (mode == "word" || mode == "pointer") return 8 * sizeof(void*);
  return 0;
}

bool AtAttribute(const Tokens& in, size_t ahead) {
  return in.Is("__attribute__", ahead) || in.Is("__attribute", ahead);
}

// Adds to `read` and resets nothing: packed stays set, align only grows, unfollowed keeps the
// first name and mode the last.
void ReadAttributes(Tokens* in, ExpressionContext* context, Attributes* read) {
  while (AtAttribute(*in)) {
    in->Take();
    in->Expect("(");
    in->Expect("(");
    while (!in->Is(")")) {
      // Commas are dropped wherever they stand, so `((packed,))` reads, and so do empty entries.
      if (in->TakeIf(",")) continue;
      const Token& name = in->Take();
      if (name.kind != Token::Kind::kWord) {
        Tokens::Fail(name, "an attribute's name");
      }
      std::string_view bare = Bare(name.text);
      if (bare == "aligned") {
        size_t align = alignof(std::max_align_t);
        if (in->TakeIf("(")) {
          align = ReadAlignment(in, context);
          in->Expect(")");
        }
        // The order written does not matter: aligned(8) then aligned(2) leaves 8, and a later
        // aligned(32) makes it 32.
        read->align = std::max(read->align, align);
      } else if (bare == "packed") {
        read->packed = true;
      } else if (bare == "mode" && in->Is("(") &&
                 in->Peek(1).kind == Token::Kind::kWord && in->Is(")", 2)) {
        // The condition has looked at all three tokens, "(", a word and ")", so they are taken
        // without further tests. mode(__DI__) gives "DI".
        in->Take();
        read->mode = std::string(Bare(in->Take().text));
        in->Take();
      } else {
        if (ChangesMeaning(bare) && read->unfollowed.empty()) {
          read->unfollowed = std::string(bare);
        }
        // Its arguments mean nothing here.
        if (in->Is("(")) in->SkipGroup();
      }
      // Two names with no comma between them stop here: in `packed aligned(8)` the fault is at
      // aligned.
      if (!in->Is(")") && !in->Is(",")) Tokens::Fail(in->Peek(), "\")\"");
    }
    in->Expect(")");
    in->Expect(")");
  }
}

bool AttributesBeforeBody(const Tokens& in) {
  size_t ahead = 0;
  while (AtAttribute(in, ahead) && in.Is("(", ahead + 1)) {
    // Past the list's parentheses, from its first.
    size_t depth = 0;
    for (++ahead;; ++ahead) {
      // The end has to be tested, as a list never closed would otherwise keep this loop going.
      if (in.Peek(ahead).kind == Token::Kind::kEnd) return false;
      if (in.Is("(", ahead)) {
        ++depth;
      } else if (in.Is(")", ahead) && --depth == 0) {
        break;
      }
    }
    // Now past the last ")". In `__attribute__((packed)) {` the parentheses are tokens 1, 2, 4 and
    // 5, so `ahead` becomes 6, the "{".
    ++ahead;
  }
  return ahead > 0 && in.Is("{", ahead);
}

size_t ReadAlignment(Tokens* in, ExpressionContext* context) {
  // Copied before Evaluate moves the stream, so that a fault points at the expression's first
  // token.
  Token first = in->Peek();
  Integer value;
  try {
    value = Evaluate(in, context);
  } catch (const Error&) {
    // An expression with no value, such as an unknown name, becomes 0, which the test below
    // refuses: the message then asks for an alignment.
    value = Integer::Int(0);
  }
  uint64_t align = value.bits;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8. Zero
  // would pass that test, so it is refused by itself.
  if (value.negative() || align == 0 || align > kMaxAlignment ||
      (align & (align - 1)) != 0) {
    Tokens::Fail(first, "an alignment, a power of two from 1 to " +
                            std::to_string(kMaxAlignment));
  }
  return align;
}

bool AtAsmLabel(const Tokens& in) {
  return in.Is("__asm__") || in.Is("__asm") || in.Is("asm");
}

std::string ReadAsmLabel(Tokens* in) {
  in->Take();
  in->Expect("(");
  std::string label;
  // Kept apart from `label`, which is still empty after a lone "" although a string was read.
  bool any = false;
  while (in->Peek().kind == Token::Kind::kString) {
    std::optional<std::string> part = StringValue(in->Peek());
    if (!part) Tokens::Fail(in->Peek(), "an asm label, a plain string");
    label += *part;
    any = true;
    in->Take();
  }
  if (!any) Tokens::Fail(in->Peek(), "an asm label, a string");
  in->Expect(")");
#ifdef __APPLE__
  // Apple's C names are their symbols with "_" before; the loader adds it.
  if (!label.empty() && label[0] == '_') label.erase(0, 1);
#endif
  return label;
}

}  // namespace c
