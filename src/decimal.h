#ifndef LIBCALL_DECIMAL_H_
#define LIBCALL_DECIMAL_H_

// Decimal text to double with the same results on every standard library
// and in every locale.

#include <string_view>

namespace decimal {

// Whether `text` is a decimal number as JSON writes it
// ([-]digits[.digits][(e|E)[+|-]digits]), the form the parsers here read.
// Does not throw.
bool IsNumberText(std::string_view text);

// The double nearest to `text`, a decimal number as JSON writes it
// ([-]digits[.digits][(e|E)[+|-]digits]), ties to even. A magnitude beyond
// the double range gives an infinity of its sign, one too small a zero of
// its sign. Throws std::bad_alloc only.
double ParseDouble(std::string_view text);

// The float nearest to `text`, as ParseDouble for a double: one rounding,
// never through a double. Throws std::bad_alloc only.
float ParseFloat(std::string_view text);

// The long double nearest to `text`, as ParseDouble for a double, read by
// strtold_l in the "C" locale. Throws std::bad_alloc only.
long double ParseLongDouble(std::string_view text);

// Whether ParseDouble reads through std::from_chars (else strtod_l in the
// "C" locale), so that tests can say which path they checked.
bool UsesFromChars();

}  // namespace decimal

#endif  // LIBCALL_DECIMAL_H_
