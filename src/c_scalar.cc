/*
 * Turns C's spellings of scalar types into the names the type table uses, and answers questions of
 * width, size, alignment and sameness about those names. ScalarOf works by counting words and
 * BuiltinTypeName by comparing spellings, while the queries go through Find to a table entry and
 * read its type, size or alignment. A spelling has to be reduced to a table name before it is
 * passed to the queries: a name the table lacks gives a width, size and alignment of 0 and counts
 * as unsigned. No state is kept between calls.
 */
#include "c_scalar.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "error.h"
#include "json.h"
#include "types.h"

namespace c {
namespace {

// The entry of the table (types.h) that the program names `name`, or
// null: the program's own names and sizes are C's.
const TypeEntry* Find(std::string_view name) {
  return LookUpType(json::Value::String(name));
}

}  // namespace

bool IsScalarWord(std::string_view word) {
  return word == "void" || word == "char" || word == "short" || word == "int" ||
         word == "long" || word == "float" || word == "double" ||
         word == "signed" || word == "unsigned" || word == "_Bool" ||
         word == "bool" || word == "_Complex" || word == "__int128";
}

std::string_view HeaderTypeName(std::string_view word) {
  // A header's name is an alias of the table's: another name of an entry.
  const TypeEntry* entry = Find(word);
  // "int" finds an entry that is itself named "int", so the answer is empty; "int8_t" finds one
  // under another name and goes on.
  if (entry == nullptr || entry->name() == word) return {};
  // The 128-bit integers are named as C names them; the others as the
  // headers do.
  return IsWideType(entry->type) ? entry->name() : word;
}

std::string ScalarOf(const std::vector<std::string_view>& words,
                     const Token& at) {
  int is_signed = 0, is_unsigned = 0, chars = 0, shorts = 0, ints = 0,
      longs = 0, floats = 0, doubles = 0, voids = 0, bools = 0, complexes = 0,
      int128s = 0;
  // Each comparison adds 0 or 1, so the order of the words is lost here and the counts alone
  // decide below. A word outside IsScalarWord's would raise no counter and pass unnoticed.
  for (std::string_view w : words) {
    is_signed += w == "signed";
    is_unsigned += w == "unsigned";
    chars += w == "char";
    shorts += w == "short";
    ints += w == "int";
    longs += w == "long";
    floats += w == "float";
    doubles += w == "double";
    voids += w == "void";
    bools += w == "_Bool" || w == "bool";
    complexes += w == "_Complex";
    int128s += w == "__int128";
  }
  int sign = is_signed + is_unsigned;
  // int is left out of the sum because it may stand beside short or long, and _Complex because it
  // needs float or double beside it.
  int kinds = chars + shorts + floats + doubles + voids + bools + int128s;
  auto bad = [&]() -> std::string {
    std::string spelt;
    for (std::string_view w : words) {
      spelt.append(spelt.empty() ? "" : " ").append(w);
    }
    throw Error(Where(at) + "expected a type, found \"" + spelt + "\"");
  };
  // From here on at most one of the kinds is set, so the branches below can't compete for the same
  // words. "signed unsigned" makes sign 2 and stops here.
  if (sign > 1 || ints > 1 || kinds > 1 || longs > 2 || complexes > 1) {
    return bad();
  }
  if (complexes) {
    if (words.size() == 1) {
      // Old compilers read it as double _Complex, others refuse it.
      throw Error(Where(at) +
                  "_Complex alone names no type: float _Complex, double "
                  "_Complex or long double _Complex");
    }
    if (sign || ints) return bad();
    // "long float _Complex" fails this test and the next and so reaches the final bad(), as does
    // "long long double _Complex" with its two longs.
    if (floats && !longs) return "float _Complex";
    if (doubles && longs < 2) {
      return longs ? "long double _Complex" : "double _Complex";
    }
    return bad();  // Complex integers, a compiler's extension.
  }
  // signed adds nothing to the name, being what these integers are without it; char below is the
  // exception.
  std::string prefix = is_unsigned ? "unsigned " : "";
  if (int128s) {
    if (ints || longs) return bad();
    return prefix + "__int128";
  }
  if (voids || bools || floats || doubles) {
    // One long is let through, and only beside double: "long double" has doubles 1 and longs 1,
    // while "long float" and "long long double" are refused.
    if (sign || ints || (longs && !(doubles && longs == 1))) return bad();
    if (voids) return "void";
    if (longs) return "long double";
    return bools ? "bool" : floats ? "float" : "double";
  }
  if (chars) {
    if (ints || longs) return bad();
    // C has three distinct char types, so signed has to stay in the name here.
    return is_signed ? "signed char" : is_unsigned ? "unsigned char" : "char";
  }
  if (shorts) {
    if (longs) return bad();
    return prefix + "short";
  }
  // int may have been counted, but it changes nothing from here on: "int long long" has longs 2
  // and is "long long". A bare "unsigned" gets to the last line with every other count 0 and
  // becomes "unsigned int".
  if (longs == 2) return prefix + "long long";
  if (longs == 1) return prefix + "long";
  return prefix + "int";
}

size_t IntegerWidth(std::string_view name) {
  const TypeEntry* entry = Find(name);
  if (entry == nullptr) return 0;
  switch (entry->type) {
    case CType::kBool:
      // Bits of value, not of storage. SameScalar relies on this 1 to keep bool apart from the
      // 8-bit integers.
      return 1;
    case CType::kVoid:
    case CType::kFloat:
    case CType::kDouble:
    case CType::kLongDouble:
    case CType::kFloatComplex:
    case CType::kDoubleComplex:
    case CType::kLongDoubleComplex:
      return 0;
    default:
      return entry->size * CHAR_BIT;
  }
}

size_t ScalarAlignment(std::string_view name) {
  const TypeEntry* entry = Find(name);
  return entry != nullptr && entry->type != CType::kVoid ? entry->align : 0;
}

size_t ScalarSize(std::string_view name) {
  const TypeEntry* entry = Find(name);
  return entry != nullptr ? entry->size : 0;
}

bool IsSignedInteger(std::string_view name) {
  const TypeEntry* entry = Find(name);
  return entry != nullptr && IsSignedType(entry->type);
}

bool SameScalar(std::string_view a, std::string_view b) {
  const TypeEntry* x = Find(a);
  const TypeEntry* y = Find(b);
  // Names without an entry can be compared only by their spelling.
  if (x == nullptr || y == nullptr) return a == b;
  if (x->type == y->type) return true;
  size_t width = IntegerWidth(a);
  // A width above 1 rules out bool (1) and what is no integer (0), which match by type alone. On
  // LP64 long and long long are both 64 bits and signed, so they are the same; char matches
  // neither signed char nor unsigned char, whatever its signedness.
  return width > 1 && width == IntegerWidth(b) &&
         IsSignedInteger(a) == IsSignedInteger(b) &&
         (x->type == CType::kChar) == (y->type == CType::kChar);
}

std::string_view BuiltinTypeName(std::string_view word) {
  if (word == "_Float32") return "float";
  if (word == "_Float64" || word == "_Float32x") return "double";
  if (word == "__builtin_va_list" || word == "va_list") return "va_list";
  if (word == "_Float64x" || word == "__float80") {
#if defined(__x86_64__) || (defined(__aarch64__) && !defined(__APPLE__))
    // On Apple's arm64 long double is no wider than double, so there the word gets the reason
    // instead.
    return "long double";
#else
    return "!_Float64x has no type here";
#endif
  }
  if (word == "_Float128" || word == "__float128") {
    // The IEEE quadruple is long double where long double is it.
#if defined(__aarch64__) && !defined(__APPLE__)
    return "long double";
#else
    return "!_Float128 has no type here";
#endif
  }
  if (word == "_Float16" || word == "__fp16" || word == "__bf16") {
    return "!_Float16 has no type here";
  }
  if (word == "_Decimal32" || word == "_Decimal64" || word == "_Decimal128") {
    return "!decimal floating types have no type here";
  }
  return {};
}

}  // namespace c
