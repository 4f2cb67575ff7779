#include "decimal.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <new>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
// The build sets this where the standard library reads doubles with
// std::from_chars (and the option forcing the fallback is off).
#ifndef LIBCALL_HAVE_FROM_CHARS_DOUBLE
#define LIBCALL_HAVE_FROM_CHARS_DOUBLE 0
#endif
#if LIBCALL_HAVE_FROM_CHARS_DOUBLE
#include <charconv>
#endif

namespace decimal {
namespace {

// `read` (strtod_l or strtold_l) in the "C" locale whatever the process's
// locale is: a library's initialisation may call setlocale before the JSON
// texts are read.
template <typename Read>
auto ParseInCLocale(std::string_view text, Read read) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) throw std::bad_alloc();
  // Reading goes up to a NUL; the text is a view into a longer one.
  char small[64];
  std::string large;
  const char* terminated = small;
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
  } else {
    large.assign(text);
    terminated = large.c_str();
  }
  return read(terminated, nullptr, c_locale);
}

}  // namespace

bool IsNumberText(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

double ParseDouble(std::string_view text) {
#if LIBCALL_HAVE_FROM_CHARS_DOUBLE
  double d = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec ==
      std::errc()) {
    return d;
  }
  // Out of range leaves `d` unset; strtod_l answers with the infinity or
  // the zero of the sign.
#endif
  return ParseInCLocale(text, strtod_l);
}

float ParseFloat(std::string_view text) {
#if LIBCALL_HAVE_FROM_CHARS_DOUBLE
  float f = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), f).ec ==
      std::errc()) {
    return f;
  }
#endif
  return ParseInCLocale(text, strtof_l);
}

long double ParseLongDouble(std::string_view text) {
  return ParseInCLocale(text, strtold_l);
}

bool UsesFromChars() { return LIBCALL_HAVE_FROM_CHARS_DOUBLE != 0; }

}  // namespace decimal
