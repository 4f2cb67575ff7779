// Decimal texts of long doubles: the float_text functions of float_text.h
// that read and write decimals.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "decimal.h"
#include "float_text.h"

// libstdc++ writes and reads long doubles of every format with to_chars and
// from_chars; libc++ writes them as doubles and does not read them.
#if defined(__GLIBCXX__) && defined(__cpp_lib_to_chars)
#define LIBCALL_LONG_DOUBLE_CHARCONV 1
#else
#define LIBCALL_LONG_DOUBLE_CHARCONV 0
#endif
// Where long double is double, to_chars writes it as one everywhere.
#if LIBCALL_LONG_DOUBLE_CHARCONV || LDBL_MANT_DIG == DBL_MANT_DIG
#define LIBCALL_LONG_DOUBLE_TO_CHARS 1
#else
#define LIBCALL_LONG_DOUBLE_TO_CHARS 0
#endif

namespace float_text {
namespace {

// Decimal digits, the first nonzero, and the power of ten of the first:
// {"15", -1} is 0.15.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// The digits of "[-]d[<point>ddd]e(+|-)<d>", as to_chars and printf write
// them; the point may be any locale's.
Digits FromScientific(std::string_view text) {
  Digits d;
  size_t e = text.rfind('e');
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits += c;
  }
  std::string_view power = text.substr(e + 1);
  bool minus = power.front() == '-';
  power.remove_prefix(1);
  std::from_chars(power.data(), power.data() + power.size(), d.exponent);
  if (minus) d.exponent = -d.exponent;
  return d;
}

Digits WithoutTrailingZeros(Digits d) {
  size_t last = d.digits.find_last_not_of('0');
  d.digits.resize(last == std::string::npos ? 1 : last + 1);
  return d;
}

// The number one unit in the last digit above `d`, and below it.
Digits Above(Digits d) {
  size_t i = d.digits.size();
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(0, 1, '1');
    d.digits.pop_back();
    ++d.exponent;
  } else {
    ++d.digits[i - 1];
  }
  return d;
}

Digits Below(Digits d) {
  size_t i = d.digits.size();
  while (d.digits[i - 1] == '0') d.digits[--i] = '9';
  --d.digits[i - 1];
  if (d.digits[0] == '0' && d.digits.size() > 1) {
    d.digits.erase(0, 1);
    --d.exponent;
  }
  return d;
}

bool ReadsBack(const Digits& d, long double magnitude) {
  std::string text = d.digits;
  text += 'e';
  text += std::to_string(d.exponent - static_cast<int>(d.digits.size()) + 1);
  long double read = 0;
  return ParseDecimal(text, &read) && read == magnitude;
}

// Digits of `precision` + 1 figures that read back as `magnitude`, if any
// do: printf's correctly rounded ones, else the numbers a unit above and
// below them (the interval that reads back may lie off centre, at a power
// of two); no others can when those do not.
std::optional<Digits> DigitsAt(long double magnitude, int precision) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*Le", precision, magnitude);
  Digits nearest = FromScientific(text);
  for (const Digits& d : {nearest, Above(nearest), Below(nearest)}) {
    if (ReadsBack(d, magnitude)) return WithoutTrailingZeros(d);
  }
  return std::nullopt;
}

// The fewest digits that read back, by bisection: where some of a length
// do, some of every greater length do.
Digits SearchDigits(long double magnitude) {
  constexpr int kMostDigits = std::numeric_limits<long double>::max_digits10;
  int low = 0;
  int high = kMostDigits - 1;
  std::optional<Digits> found = DigitsAt(magnitude, high);
  if (!found) {  // Only where strtold_l or printf rounds wrongly.
    char text[96];
    std::snprintf(text, sizeof text, "%.*Le", high, magnitude);
    return WithoutTrailingZeros(FromScientific(text));
  }
  while (low < high) {
    int middle = (low + high) / 2;
    if (std::optional<Digits> d = DigitsAt(magnitude, middle)) {
      found = std::move(d);
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return *found;
}

#if LIBCALL_LONG_DOUBLE_TO_CHARS
Digits ToCharsDigits(long double magnitude) {
  char text[128];
#if LIBCALL_LONG_DOUBLE_CHARCONV
  auto end = std::to_chars(text, text + sizeof text, magnitude,
                           std::chars_format::scientific);
#else
  auto end =
      std::to_chars(text, text + sizeof text, static_cast<double>(magnitude),
                    std::chars_format::scientific);
#endif
  return WithoutTrailingZeros(FromScientific({text, end.ptr}));
}
#endif

// As json::AppendNumberText lays out a double's digits.
std::string Written(bool negative, const Digits& d) {
  std::string text = negative ? "-" : "";
  const std::string& digits = d.digits;
  int count = static_cast<int>(digits.size());
  int x = d.exponent;
  if (x >= -4 && x < 16) {
    if (x < 0) {
      text += "0.";
      text.append(-x - 1, '0');
      text += digits;
    } else if (x + 1 >= count) {
      text += digits;
      text.append(x + 1 - count, '0');
      text += ".0";
    } else {
      text.append(digits, 0, x + 1);
      text += '.';
      text.append(digits, x + 1);
    }
    return text;
  }
  text += digits[0];
  if (count > 1) text.append(".").append(digits, 1);
  text += x < 0 ? "e-" : "e+";
  if (std::abs(x) < 10) text += '0';
  return text + std::to_string(std::abs(x));
}

std::string Shortest(long double value, bool search) {
  if constexpr (LDBL_MANT_DIG == 64) {
    // x87's odd patterns as ExactText takes them; the rest stay as they are.
    long double canonical;
    if (ParseExact(ExactText(value), &canonical)) value = canonical;
  }
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  long double magnitude = std::fabs(value);
#if LIBCALL_LONG_DOUBLE_TO_CHARS
  if (!search) return Written(value < 0, ToCharsDigits(magnitude));
#endif
  (void)search;
  return Written(value < 0, SearchDigits(magnitude));
}

}  // namespace

bool ParseDecimal(std::string_view json_number, long double* out) {
  if (!decimal::IsNumberText(json_number)) return false;
  // strtold_l, correctly rounded in the C libraries here. libstdc++'s
  // from_chars for long double reads through strtold too, and would bring
  // its own buffers and locale switching into the program's start-up.
  *out = decimal::ParseLongDouble(json_number);
  return true;
}

std::string ShortestDecimal(long double value) {
  return Shortest(value, false);
}

std::string ShortestDecimalBySearch(long double value) {
  return Shortest(value, true);
}

bool ShortestUsesToChars() { return LIBCALL_LONG_DOUBLE_TO_CHARS != 0; }

bool DecimalUsesFromChars() { return false; }

}  // namespace float_text
