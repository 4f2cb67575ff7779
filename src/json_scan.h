#ifndef LIBCALL_JSON_SCAN_H_
#define LIBCALL_JSON_SCAN_H_

// The JSON reader's byte scans: the plain runs of a string found sixteen
// bytes at a time, blanks told by a table, and the bits that tell an
// object's keys apart before they are compared. Inline: the reader runs
// them on every byte of a request.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace json::scan {

// The reader works on a copy of the text followed by this many NUL bytes, so
// that it can look at the next byte, or the next sixteen, without bounds
// checks: a NUL stops every scan, and only then is the end checked.
constexpr size_t kPadding = 16;

// The bytes that end a plain run inside a string: the quote, the
// backslash, control characters (NUL included), DEL and bytes from 0x80.
// A plain run is what the writer copies as it is, so the two agree: DEL is
// valid inside a JSON string but is written escaped.
constexpr auto kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x7F; c < 0x100; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// The offset of the first of the 16 bytes at `p` that ends a plain run, or
// 16 when none does. Most strings of a request (keys, type names) end
// within one such look, which costs fewer instructions than a byte or a
// word at a time.
#if defined(__SSE2__)
[[gnu::always_inline]] inline unsigned FirstStringStop(const char* p) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // One more than each byte, signed, is below 0x21 for the controls, DEL
  // (0x80) and bytes from 0x80 (negative, or 0 for 0xFF).
  __m128i stops =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                   _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(1)),
                                  _mm_set1_epi8(0x21)));
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)) | 0x10000u;
  return static_cast<unsigned>(std::countr_zero(mask));
}
#elif defined(__ARM_NEON)
[[gnu::always_inline]] inline unsigned FirstStringStop(const char* p) {
  uint8x16_t bytes = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  // One more than each byte, signed, is below 0x21 for the controls, DEL
  // (0x80) and bytes from 0x80 (negative, or 0 for 0xFF).
  uint8x16_t stops =
      vorrq_u8(vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('"')),
                        vceqq_u8(bytes, vdupq_n_u8('\\'))),
               vcltq_s8(vreinterpretq_s8_u8(vaddq_u8(bytes, vdupq_n_u8(1))),
                        vdupq_n_s8(0x21)));
  // Four bits a byte, narrowed into one 64-bit word.
  uint64_t mask = vget_lane_u64(
      vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(stops), 4)), 0);
  return mask == 0 ? 16 : static_cast<unsigned>(std::countr_zero(mask)) / 4;
}
#else
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Marks the stops among the bytes of `word` (little-endian). The lowest
// marked byte is exact; the marks above it may not be. A byte below 0x80
// is marked by the subtractions alone: its XOR with the quote or the
// backslash wraps to a high bit only when it is zero, and it minus 0x20
// only when it is a control; DEL plus one has the high bit; a byte from 0x80
// is marked by its own high bit. A borrow or a carry passes upward only
// from a marked byte (a carry only from 0xFF), so every byte below the
// lowest marked one is exact.
constexpr uint64_t StringStops(uint64_t word) {
  return (((word ^ (kOnes * '"')) - kOnes) | ((word ^ (kOnes * '\\')) - kOnes) |
          (word - kOnes * 0x20) | (word + kOnes) | word) &
         kHighBits;
}

// The word scan and the table agree on every byte, in every position of a
// word whose other bytes are plain.
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    for (int shift = 0; shift < 64; shift += 8) {
      uint64_t word = (kOnes * 'a' & ~(uint64_t{0xFF} << shift)) |
                      (static_cast<uint64_t>(c) << shift);
      bool marked = (StringStops(word) >> shift & 0x80) != 0;
      if (marked != kStringStops[c]) return false;
    }
  }
  return true;
}());

inline unsigned FirstStringStop(const char* p) {
  for (unsigned offset = 0; offset < 16; offset += 8) {
    uint64_t word;
    std::memcpy(&word, p + offset, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    uint64_t stops = StringStops(word);
    if (stops != 0) return offset + std::countr_zero(stops) / 8;
  }
  return 16;
}
#endif

// JSON's blanks: space, tab, line feed and carriage return. A table costs
// one load a byte where four comparisons cost four.
constexpr auto kBlanks = [] {
  std::array<bool, 256> blanks{};
  blanks[' '] = blanks['\t'] = blanks['\n'] = blanks['\r'] = true;
  return blanks;
}();
inline bool IsBlank(char c) { return kBlanks[static_cast<unsigned char>(c)]; }

// One of 64 bits for a key, from its length and its first byte: keys with
// different bits differ, so most members are known new without comparing
// their key with the others.
constexpr uint64_t KeyBit(std::string_view key) {
  // An empty key's first byte is the closing quote, within the text.
  auto first = static_cast<unsigned char>(key.data()[0]);
  return uint64_t{1} << ((key.size() + 2 * first) % 64);
}

// The keys that one object of a request may hold (a request line's, a
// parameter's, a return descriptor's, a field's) have bits of their own, so
// that reading them compares no keys.
static_assert([] {
  const std::string_view groups[][9] = {
      {"lib_path", "func_name", "params", "return_type", "alloc", "read",
       "write", "free", "layout"},
      {"data_type", "is_pointer", "value", "is_in", "name", "count", "encoding",
       "is_variadic"},
      {"data_type", "is_pointer", "is_text", "count", "errno", "encoding"},
      {"name", "data_type", "count"},
  };
  for (const auto& group : groups) {
    uint64_t seen = 0;
    for (std::string_view key : group) {
      if (key.empty()) continue;
      if ((seen & KeyBit(key)) != 0) return false;
      seen |= KeyBit(key);
    }
  }
  return true;
}());

}  // namespace json::scan

#endif  // LIBCALL_JSON_SCAN_H_
