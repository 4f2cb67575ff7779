/*
 * Checks how single preprocessor lines are classified, and how a run of pack lines changes the
 * packing in force. Read flattens a DirectiveLine, or the fault thrown, into one string, so each
 * case is a pair of texts. The second test feeds ReadDirective's results to a single Packing and
 * compares its state after every step.
 */
#include "c_directive.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "error.h"

namespace c {
namespace {

// What the line `text` (after its "#") is, as "KIND name [body] [label]
// [value]"; or "error: " and the fault.
std::string Read(const std::string& text) {
  Directive directive;
  directive.text = text;
  // Any fixed number would do, but the expected faults spell it out as "3:1:".
  directive.line = 3;
  try {
    DirectiveLine line = ReadDirective(directive);
    // Indexed by the enumerator's value, so the order must match DirectiveLine::Kind.
    const char* kinds[] = {"none",   "line",     "pack",
                           "define", "function", "undef"};
    std::string out = kinds[static_cast<int>(line.kind)];
    // Empty parts and a zero value are left out, which is why pack() reads as "pack set" and
    // pack(8) as "pack set 8".
    if (!line.name.empty()) out += " " + line.name;
    if (!line.body.empty()) out += " [" + std::string(line.body) + "]";
    if (!line.label.empty()) out += " label " + line.label;
    if (line.value != 0) out += " " + std::to_string(line.value);
    return out;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(CDirectiveTest, LinesAsCcWritesThem) {
  // The LONG case pins down that a body keeps its line continuation and its trailing blank.
  const std::pair<std::string, std::string> cases[] = {
      {" 1 \"/usr/include/zlib.h\" 1 3 4", "line /usr/include/zlib.h"},
      {"line 7 \"<built-in>\"", "line <built-in>"},
      {"define Z_OK 0", "define Z_OK [0]"},
      {"define  LONG (1 << \\\n 3) ", "define LONG [(1 << \\\n 3) ]"},
      {"define EMPTY", "define EMPTY"},
      {"define F(x) ((x) + 1)", "function F"},
      {"undef Z_OK", "undef Z_OK"},
      {"pragma pack(push, 4)", "pack push 4"},
      {"pragma pack(push, outer, 2)", "pack push label outer 2"},
      {"pragma pack (pop)", "pack pop"},
      {"pragma pack(pop, outer)", "pack pop label outer"},
      {"pragma pack(8)", "pack set 8"},
      {"pragma pack()", "pack set"},
      {"pragma pack(show)", "pack show"},
      {"pragma GCC visibility push(default)", "none"},
      {"pragma once", "none"},
      {"ident \"x\"", "none"},
      {"", "none"},
      {"pragma pack(3)",
       "error: c: 3:1: a #pragma pack this reader does not read: pack(N), "
       "pack(), pack(push[, ID][, N]) or pack(pop[, ID | N])"},
      {"pragma pack 4",
       "error: c: 3:1: a #pragma pack this reader does not read: pack(N), "
       "pack(), pack(push[, ID][, N]) or pack(pop[, ID | N])"},
      {"include <zlib.h>",
       "error: c: 3:1: #include is a preprocessor line this reader does not "
       "follow: preprocess the text first (an include request does)"},
      {"ifdef X",
       "error: c: 3:1: #ifdef is a preprocessor line this reader does not "
       "follow: preprocess the text first (an include request does)"},
      {"define", "error: c: 3:1: a macro's name"},
  };
  for (const auto& [text, read] : cases) {
    EXPECT_EQ(Read(text), read) << text;
  }
}

// Packing set, pushed and popped as GCC keeps it.
TEST(CDirectiveTest, PackingInForce) {
  // Each step depends on those before it, so rows cannot be moved or dropped alone. After
  // pack(pop) gives 4, the saved packings are just 2; the pushes of mark and 16 add 4 and 8,
  // pop(mark) takes both off and leaves 4, and the next pop restores 2. The last pop finds nothing
  // saved.
  const std::pair<std::string, std::string> steps[] = {
      {"pragma pack(2)", "2"},
      {"pragma pack(push, 4)", "4"},
      {"pragma pack(push)", "4"},
      {"pragma pack(1)", "1"},
      {"pragma pack(pop)", "4"},
      {"pragma pack(push, mark, 8)", "8"},
      {"pragma pack(push, 16)", "16"},
      {"pragma pack(pop, mark)", "4"},
      {"pragma pack(pop)", "2"},
      {"pragma pack()", "0"},
      {"pragma pack(pop)",
       "error: c: 9:1: #pragma pack(pop) with nothing pushed"},
  };
  // Declared outside the loop so that its stack carries over from step to step.
  Packing packing;
  for (const auto& [text, in_force] : steps) {
    Directive directive;
    directive.text = text;
    std::string now;
    try {
      // The 9 is what Follow puts in its fault, independent of directive.line, which is not set
      // here.
      packing.Follow(ReadDirective(directive), 9);
      now = std::to_string(packing.current());
    } catch (const Error& e) {
      now = "error: " + e.message();
    }
    EXPECT_EQ(now, in_force) << text;
  }
}

}  // namespace
}  // namespace c
