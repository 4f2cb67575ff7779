#include "float_text.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace float_text {
namespace {

__extension__ typedef unsigned __int128 U128;

// A binary format: a sign, a biased exponent field and a significand field.
struct Format {
  int precision;      // Significand bits, the leading one among them.
  int exponent_bits;  // Of the exponent field.
  bool stored_one;    // Whether the leading one is stored (x87), not implied.

  int field_bits() const { return stored_one ? precision : precision - 1; }
  uint32_t max_exponent() const { return (1u << exponent_bits) - 1; }
  int bias() const { return (1 << (exponent_bits - 1)) - 1; }
  int min_exponent() const { return 1 - bias(); }  // That of normal numbers.
  U128 one_bit() const { return U128{1} << (precision - 1); }
  U128 quiet_bit() const { return U128{1} << (precision - 2); }
};

constexpr Format kFloat{24, 8, false};
constexpr Format kDouble{53, 11, false};
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);
#if LDBL_MANT_DIG == 64
// x87's extended format: ten bytes, little-endian as x86 is, and six of
// padding, which Unpack leaves aside.
constexpr Format kLongDouble{64, 15, true};
static_assert(sizeof(long double) == 16 &&
              std::endian::native == std::endian::little);
#elif LDBL_MANT_DIG == 113
constexpr Format kLongDouble{113, 15, false};  // IEEE binary128.
static_assert(sizeof(long double) == 16);
#elif LDBL_MANT_DIG == DBL_MANT_DIG
constexpr Format kLongDouble = kDouble;
static_assert(sizeof(long double) == sizeof(double));
#else
#error "long double has a format this program does not know"
#endif

struct Fields {
  bool negative;
  uint32_t exponent;  // The biased exponent field.
  U128 significand;   // The significand field.
};

Fields Unpack(const Format& f, U128 bits) {
  U128 exponent = bits >> f.field_bits();
  return {((exponent >> f.exponent_bits) & 1) != 0,
          static_cast<uint32_t>(exponent) & f.max_exponent(),
          bits & ((U128{1} << f.field_bits()) - 1)};
}

U128 Pack(const Format& f, const Fields& x) {
  return x.significand | U128{x.exponent} << f.field_bits() |
         U128{x.negative} << (f.field_bits() + f.exponent_bits);
}

// x87's patterns whose stored leading bit disagrees with the exponent, as
// the FPU takes them: a pseudo-denormal as the normal number of its value,
// the others as a NaN with their quiet bit and payload (quiet without).
Fields Canonical(const Format& f, Fields x) {
  if (!f.stored_one) return x;
  bool one = (x.significand & f.one_bit()) != 0;
  if (x.exponent == 0 && one) {
    x.exponent = 1;
  } else if (x.exponent != 0 && !one) {
    x.exponent = f.max_exponent();
    if (x.significand == 0) x.significand = f.quiet_bit();
    x.significand |= f.one_bit();
  }
  return x;
}

int BitWidth(U128 v) {
  auto high = static_cast<uint64_t>(v >> 64);
  return high != 0 ? 128 - std::countl_zero(high)
                   : 64 - std::countl_zero(static_cast<uint64_t>(v));
}

int TrailingZeros(U128 v) {  // Of a nonzero v.
  auto low = static_cast<uint64_t>(v);
  return low != 0 ? std::countr_zero(low)
                  : 64 + std::countr_zero(static_cast<uint64_t>(v >> 64));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Consume(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

bool ConsumeHexPrefix(std::string_view* text) {
  return Consume(text, "0x") || Consume(text, "0X");
}

// A NaN's payload, "0x<hex>)" and nothing after, below `limit`.
bool ParsePayload(std::string_view text, U128 limit, U128* payload) {
  if (!ConsumeHexPrefix(&text) || text.size() < 2 || text.back() != ')') {
    return false;
  }
  text.remove_suffix(1);
  U128 value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0 || value >= limit) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  *payload = value;
  return value < limit;
}

// The fields of S * 2^e, a nonzero value, if the format holds it exactly.
bool Encode(const Format& f, bool negative, U128 s, int64_t e, Fields* out) {
  int top = BitWidth(s) - 1;
  int64_t leading = top + e;  // The exponent of the leading bit.
  int64_t lowest = TrailingZeros(s) + e;
  int64_t min_exponent = f.min_exponent();
  if (leading > f.bias()) return false;
  if (lowest < std::max(leading, min_exponent) - (f.precision - 1)) {
    return false;  // It would round, or underflow.
  }
  int shift;  // That puts the bits of s in their places in the field.
  uint32_t exponent = 0;
  if (leading >= min_exponent) {
    exponent = static_cast<uint32_t>(leading + f.bias());
    shift = f.precision - 1 - top;
  } else {
    shift = static_cast<int>(e - (min_exponent - (f.precision - 1)));
  }
  U128 significand = shift >= 0 ? s << shift : s >> -shift;
  if (!f.stored_one) significand &= f.one_bit() - 1;
  *out = {negative, exponent, significand};
  return true;
}

// Significant digits past this many are never exact: with the first and
// the last nonzero, 30 hex digits span at least 114 bits.
constexpr int kMostHexDigits = 29;
// An exponent grows no more past this: no text that fits in memory brings
// such a value back into any range.
constexpr int64_t kExponentCap = 100'000'000'000'000'000;

// "0x<hex>[.<hex>]p[+|-]<digits>", read exactly into `*out`.
bool ParseHexNumber(const Format& f, std::string_view text, bool negative,
                    Fields* out) {
  if (!ConsumeHexPrefix(&text)) return false;
  U128 digits = 0;       // From the first nonzero digit to the last one.
  int count = 0;         // How many those are.
  int64_t zeros = 0;     // Zeros after the last nonzero digit.
  int64_t fraction = 0;  // Digits after the point.
  bool any = false;
  bool point = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    int digit = HexDigit(text[i]);
    if (digit < 0) break;
    any = true;
    if (point) ++fraction;
    if (digit == 0) {
      if (count > 0) ++zeros;
      continue;
    }
    if (count + zeros + 1 > kMostHexDigits) return false;
    digits = digits << (4 * (zeros + 1)) | static_cast<unsigned>(digit);
    count += static_cast<int>(zeros) + 1;
    zeros = 0;
  }
  if (!any || i == text.size() || (text[i] != 'p' && text[i] != 'P')) {
    return false;
  }
  text.remove_prefix(i + 1);
  bool minus = Consume(&text, "-");
  if (!minus) Consume(&text, "+");
  if (text.empty()) return false;
  int64_t power = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (power < kExponentCap) power = power * 10 + (c - '0');
  }
  if (count == 0) {
    *out = {negative, 0, 0};
    return true;
  }
  int64_t e = (minus ? -power : power) + 4 * (zeros - fraction);
  return Encode(f, negative, digits, e, out);
}

bool ParseBits(const Format& f, std::string_view text, U128* bits) {
  Fields x{Consume(&text, "-"), f.max_exponent(), 0};
  U128 one = f.stored_one ? f.one_bit() : 0;
  U128 payload = 0;
  if (text == "inf") {
    x.significand = one;
  } else if (text == "nan") {
    x.significand = one | f.quiet_bit();
  } else if (Consume(&text, "nan(")) {
    if (!ParsePayload(text, f.quiet_bit(), &payload)) return false;
    x.significand = one | f.quiet_bit() | payload;
  } else if (Consume(&text, "snan(")) {
    if (!ParsePayload(text, f.quiet_bit(), &payload) || payload == 0) {
      return false;
    }
    x.significand = one | payload;
  } else if (!ParseHexNumber(f, text, x.negative, &x)) {
    return false;
  }
  *bits = Pack(f, x);
  return true;
}

void AppendHex(U128 v, std::string* text) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[static_cast<unsigned>(v & 15)];
    v >>= 4;
  } while (v != 0);
  while (n > 0) text->push_back(digits[--n]);
}

std::string Text(const Format& f, U128 bits) {
  Fields x = Canonical(f, Unpack(f, bits));
  std::string text = x.negative ? "-" : "";
  U128 one = f.one_bit();
  if (x.exponent == f.max_exponent()) {
    U128 fraction = x.significand & (one - 1);
    U128 payload = fraction & (f.quiet_bit() - 1);
    if (fraction == 0) return text + "inf";
    if (fraction == f.quiet_bit()) return text + "nan";
    text += fraction == payload ? "snan(0x" : "nan(0x";
    AppendHex(payload, &text);
    return text + ")";
  }
  // A subnormal's value is its field times the smallest normal's unit in
  // the last place.
  U128 s = x.significand;
  int64_t e = f.min_exponent() - (f.precision - 1);
  if (x.exponent != 0) {
    if (!f.stored_one) s |= one;
    e = static_cast<int64_t>(x.exponent) - f.bias() - (f.precision - 1);
  }
  if (s == 0) return text + "0x0p+0";
  int top = BitWidth(s) - 1;
  int hex_digits = (f.precision + 2) / 4;  // For the precision - 1 bits.
  U128 fraction = (s << (f.precision - 1 - top)) & (one - 1);
  fraction <<= 4 * hex_digits - (f.precision - 1);
  text += "0x1";
  if (fraction != 0) text += '.';
  for (int i = hex_digits - 1; fraction != 0; --i) {
    text += "0123456789abcdef"[static_cast<unsigned>(fraction >> (4 * i))];
    fraction &= (U128{1} << (4 * i)) - 1;
  }
  int64_t leading = top + e;
  text += leading < 0 ? "p-" : "p+";
  return text + std::to_string(leading < 0 ? -leading : leading);
}

// Reads `text` into `*out` through an unsigned integer of its size, which
// writes x87's padding as zeros.
template <typename Int, typename T>
bool Read(const Format& f, std::string_view text, T* out) {
  static_assert(sizeof(Int) == sizeof(T));
  U128 bits;
  if (!ParseBits(f, text, &bits)) return false;
  auto narrow = static_cast<Int>(bits);
  std::memcpy(out, &narrow, sizeof *out);
  return true;
}

template <typename Int, typename T>
std::string Write(const Format& f, T value) {
  static_assert(sizeof(Int) == sizeof(T));
  Int bits;
  std::memcpy(&bits, &value, sizeof bits);
  return Text(f, bits);
}

using LongDoubleBits =
    std::conditional_t<sizeof(long double) == 16, U128, uint64_t>;

}  // namespace

bool ParseExact(std::string_view text, float* out) {
  return Read<uint32_t>(kFloat, text, out);
}

bool ParseExact(std::string_view text, double* out) {
  return Read<uint64_t>(kDouble, text, out);
}

bool ParseExact(std::string_view text, long double* out) {
  return Read<LongDoubleBits>(kLongDouble, text, out);
}

std::string ExactText(float value) { return Write<uint32_t>(kFloat, value); }

std::string ExactText(double value) { return Write<uint64_t>(kDouble, value); }

std::string ExactText(long double value) {
  return Write<LongDoubleBits>(kLongDouble, value);
}

}  // namespace float_text
