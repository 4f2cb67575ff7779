/*
 * Converts bytes to base64 and back in groups of 24 bits: three bytes on one side, four characters
 * of six bits on the other. Both directions rest on kAlphabet, which kSixBits inverts at compile
 * time, and Decode accepts just the spelling that Append would produce.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits; 0xFF for those outside the alphabet.
constexpr auto kSixBits = [] {
  std::array<uint8_t, 256> bits{};
  bits.fill(0xFF);
  for (int i = 0; i < 64; ++i) bits[static_cast<uint8_t>(kAlphabet[i])] = i;
  return bits;
}();

}  // namespace

void Append(std::string_view bytes, std::string* out) {
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out->reserve(out->size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out->push_back(kAlphabet[group >> 18]);
    out->push_back(kAlphabet[group >> 12 & 63]);
    out->push_back(kAlphabet[group >> 6 & 63]);
    out->push_back(kAlphabet[group & 63]);
  }
  size_t left = bytes.size() - i;
  if (left == 0) return;
  // One or two bytes remain, and the missing ones count as zero. "f" is 0x66, so the group
  // 0x660000 splits into 25 and 32, "Zg", followed by "==".
  uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
  out->push_back(kAlphabet[group >> 18]);
  out->push_back(kAlphabet[group >> 12 & 63]);
  out->push_back(left == 2 ? kAlphabet[group >> 6 & 63] : '=');
  out->push_back('=');
}

bool Decode(std::string_view text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  size_t kept = bytes->size();
  bytes->reserve(kept + text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding only in the last group: "xx==" or "xxx=".
    size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t j = 0; j < 4 - padding; ++j) {
      uint8_t six = kSixBits[static_cast<uint8_t>(text[i + j])];
      if (six == 0xFF) {
        // Earlier groups may have been appended already, so the output is cut back to its length
        // on entry.
        bytes->resize(kept);
        return false;
      }
      group = group << 6 | six;
    }
    // Fills the short group up to 24 bits, so the bytes sit where they do in a full one. "Zh=="
    // becomes 0x661000, whose low 16 bits are not zero, and is refused.
    group <<= 6 * padding;
    // Bits past the last byte must be zero, as Append writes them.
    if ((padding == 1 && (group & 0xFF) != 0) ||
        (padding == 2 && (group & 0xFFFF) != 0)) {
      bytes->resize(kept);
      return false;
    }
    bytes->push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes->push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) bytes->push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

}  // namespace base64
