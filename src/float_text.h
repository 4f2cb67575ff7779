#ifndef LIBCALL_FLOAT_TEXT_H_
#define LIBCALL_FLOAT_TEXT_H_

// Texts for float, double and long double that carry every bit, and the
// shortest decimal text of a long double; the same results with every C
// library and in every locale.
//
// An exact text is C's hexadecimal floating form, [-]0x<hex>[.<hex>]p[+|-]<d>
// (0X and P too, hex digits of either case), or one of inf, -inf, nan, -nan,
// [-]nan(0x<hex>) for a quiet NaN with that payload and [-]snan(0x<hex>) for
// a signalling one (payload nonzero). A NaN's payload is its fraction bits
// below the quiet bit: 22 for float, 51 for double, 62 for x87's extended
// format and 111 for binary128.
//
// On x86, long double is x87's 80-bit format, whose leading significand bit
// is stored. The patterns where that bit disagrees with the exponent field
// are never made by arithmetic and have no text of their own: a
// pseudo-denormal (exponent 0, bit set) is written as its value, which reads
// back as the same value normalised; an unnormal, pseudo-infinity or
// pseudo-NaN (exponent nonzero, bit clear), which the FPU refuses as an
// operand, is written as the NaN of its sign and its quiet bit and payload
// (quiet when both are zero).

#include <string>
#include <string_view>

namespace float_text {

// Reads `text`, an exact text, into `*out`; false, leaving `*out` as it was,
// when the text is malformed or its value is not exactly a float (it would
// round, overflow or underflow) or its payload does not fit. Throws nothing.
bool ParseExact(std::string_view text, float* out);
// As ParseExact for a float, for a double. Throws nothing.
bool ParseExact(std::string_view text, double* out);
// As ParseExact for a float, for a long double, whose padding bytes it
// writes as zeros. Throws nothing.
bool ParseExact(std::string_view text, long double* out);

// The exact text of `value` that ParseExact reads back bit for bit:
// [-]0x1[.hex]p(+|-)<d> normalised (subnormals too), lowercase, the
// fraction without trailing zeros; [-]0x0p+0; [-]inf; [-]nan for the quiet
// NaN without payload, else [-]nan(0x..) or [-]snan(0x..) without leading
// zeros. Throws std::bad_alloc only.
std::string ExactText(float value);
// As ExactText for a float, for a double. Throws std::bad_alloc only.
std::string ExactText(double value);
// As ExactText for a float, for a long double (see above for x87's odd
// patterns). Throws std::bad_alloc only.
std::string ExactText(long double value);

// Reads `json_number` ([-]digits[.digits][(e|E)[+|-]digits], leading zeros
// allowed) into `*out` as the nearest long double, ties to even, never
// through a double; a magnitude beyond the range gives an infinity of its
// sign, one too small a zero of its sign. False, leaving `*out` as it was,
// for any other text. Throws std::bad_alloc only.
bool ParseDecimal(std::string_view json_number, long double* out);

// The shortest decimal text that ParseDecimal reads back as `value`, the
// nearest to it of those as short, laid out as json::AppendNumberText lays
// out a double's: positional for 1e-4 <= |value| < 1e16 with a digit after
// the point at least, otherwise d[.ddd]e(+|-)XX; NaN, Infinity, -Infinity;
// 0.0 and -0.0. x87's odd patterns are taken as ExactText takes them.
// Throws std::bad_alloc only.
std::string ShortestDecimal(long double value);

// What ShortestDecimal writes, found the way it is found where std::to_chars
// cannot write long doubles: printf's correctly rounded digits, and those a
// unit off, at each precision tried. There for tests to compare. Throws
// std::bad_alloc only.
std::string ShortestDecimalBySearch(long double value);

// Whether ShortestDecimal writes through std::to_chars (else as
// ShortestDecimalBySearch), so that tests can say which path they checked.
// Throws nothing.
bool ShortestUsesToChars();

// Whether ParseDecimal reads through std::from_chars (else strtold_l in the
// "C" locale), so that tests can say which path they checked. Throws
// nothing.
bool DecimalUsesFromChars();

}  // namespace float_text

#endif  // LIBCALL_FLOAT_TEXT_H_
