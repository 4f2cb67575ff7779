// The JSON reader and writer: any bytes either fail with Error or give a
// value whose text reads back to an equal value and writes the same again.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Arena arena;
  json::Value value;
  try {
    value = json::Parse(text, "fuzz", &arena);
  } catch (const Error&) {
    return 0;
  }
  std::string written = json::ToText(value);
  for (char c : written) {
    // One line of pure ASCII.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n') std::abort();
  }
  Arena again_arena;
  json::Value again = json::Parse(written, "fuzz", &again_arena);
  if (!(again == value)) std::abort();
  if (json::ToText(again) != written) std::abort();
  return 0;
}
