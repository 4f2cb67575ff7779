#include "types.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "decimal.h"
#include "error.h"
#include "wide_types.h"

namespace {

// TypeEntryOf indexes the table by the enum.
static_assert([] {
  for (size_t i = 0; i < kTypeMapping.size(); ++i) {
    if (static_cast<size_t>(kTypeMapping[i].type) != i) return false;
  }
  return true;
}());

template <typename T>
void Store(T v, CValue* out) {
  static_assert(sizeof(T) <= sizeof(out->bytes));
  std::memcpy(out->bytes, &v, sizeof v);
}

template <typename T>
T Load(const void* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// A double from an integer, a double or a boolean; integers are rounded to
// nearest, and one beyond the double range fails.
double ToDouble(const json::Value& value, std::string_view type,
                const Place& where) {
  switch (value.kind()) {
    case json::Value::Kind::kBool:
      return value.bool_value() ? 1.0 : 0.0;
    case json::Value::Kind::kDouble:
      return value.double_value();
    case json::Value::Kind::kInteger: {
      // Both conversions round to nearest.
      double d = static_cast<double>(value.magnitude());
      if (value.is_big()) {
        d = decimal::ParseDouble(value.big_digits());
        if (std::isinf(d)) {
          FailConversion(value, type, "the integer is too large for a double",
                         where);
        }
      }
      return value.negative() ? -d : d;
    }
    default:
      FailConversion(value, type, "a number is required", where);
  }
}

// Narrows with round-to-nearest-even; magnitudes past the largest float
// (by half an ulp or more) become infinities, as IEEE does.
float ToFloat(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp.
  if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
    return d < 0 ? -std::numeric_limits<float>::infinity()
                 : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// The float nearest to a number, an integer or a boolean, rounded once:
// a number from its own text where it has one, an integer as C casts it;
// one beyond the double range fails, as ToDouble's does.
float ToFloatOnce(const json::Value& value, const Place& where) {
  switch (value.kind()) {
    case json::Value::Kind::kDouble:
      if (!value.number_text().empty() && !value.is_big()) {
        return decimal::ParseFloat(value.number_text());
      }
      return ToFloat(value.double_value());
    case json::Value::Kind::kInteger: {
      if (value.is_big()) {
        ToDouble(value, "float", where);  // Refused past the double range.
        float f = decimal::ParseFloat(value.big_digits());
        return value.negative() ? -f : f;
      }
      float f = static_cast<float>(value.magnitude());
      return value.negative() ? -f : f;
    }
    default:
      return ToFloat(ToDouble(value, "float", where));
  }
}

}  // namespace

uint64_t WidenBits(const void* bytes, CType type) {
  switch (type) {
    case CType::kBool:
      return Load<unsigned char>(bytes) != 0;
    case CType::kChar:
      return static_cast<uint64_t>(static_cast<int64_t>(Load<char>(bytes)));
    case CType::kSignedChar:
      return static_cast<uint64_t>(int64_t{Load<signed char>(bytes)});
    case CType::kUnsignedChar:
      return Load<unsigned char>(bytes);
    case CType::kShort:
      return static_cast<uint64_t>(int64_t{Load<short>(bytes)});
    case CType::kUnsignedShort:
      return Load<unsigned short>(bytes);
    case CType::kInt:
      return static_cast<uint64_t>(int64_t{Load<int>(bytes)});
    case CType::kUnsignedInt:
      return Load<unsigned>(bytes);
    case CType::kLong:
    case CType::kUnsignedLong:
    case CType::kLongLong:
    case CType::kUnsignedLongLong:
      return Load<uint64_t>(bytes);
    default:
      assert(false && "not an integer type");
      return 0;
  }
}

namespace {

// The type that `text` names among `names`, or nullptr. A name is compared
// with the few of its own length alone, each a literal, which compiles to
// a load or two: a request looks up a type for each of its parameters.
constexpr const TypeEntry* LookUpName(std::string_view text, TypeNames names) {
  auto contract = [](CType type) { return &TypeEntryOf(type); };
  auto extension = [names](CType type) {
    return names == TypeNames::kAll ? &TypeEntryOf(type) : nullptr;
  };
  switch (text.size()) {
    case 3:
      if (text == "int") return contract(CType::kInt);
      break;
    case 4:
      if (text == "char") return contract(CType::kChar);
      if (text == "long") return contract(CType::kLong);
      if (text == "bool") return contract(CType::kBool);
      if (text == "void") return contract(CType::kVoid);
      break;
    case 5:
      if (text == "short") return contract(CType::kShort);
      if (text == "float") return contract(CType::kFloat);
      break;
    case 6:
      if (text == "double") return contract(CType::kDouble);
      if (text == "size_t") return extension(CType::kUnsignedLong);
      if (text == "int8_t") return extension(CType::kSignedChar);
      break;
    case 7:
      if (text == "int32_t") return extension(CType::kInt);
      if (text == "int64_t") return extension(CType::kLong);
      if (text == "uint8_t") return extension(CType::kUnsignedChar);
      if (text == "int16_t") return extension(CType::kShort);
      if (text == "ssize_t") return extension(CType::kLong);
      break;
    case 8:
      if (text == "uint32_t") return extension(CType::kUnsignedInt);
      if (text == "uint64_t") return extension(CType::kUnsignedLong);
      if (text == "uint16_t") return extension(CType::kUnsignedShort);
      if (text == "intptr_t") return extension(CType::kLong);
      if (text == "__int128") return extension(CType::kInt128);
      break;
    case 9:
      if (text == "long long") return contract(CType::kLongLong);
      if (text == "uintptr_t") return extension(CType::kUnsignedLong);
      if (text == "ptrdiff_t") return extension(CType::kLong);
      break;
    case 10:
      if (text == "__int128_t") return extension(CType::kInt128);
      break;
    case 11:
      if (text == "signed char") return extension(CType::kSignedChar);
      if (text == "long double") return extension(CType::kLongDouble);
      if (text == "__uint128_t") return extension(CType::kUnsignedInt128);
      break;
    case 12:
      if (text == "unsigned int") return contract(CType::kUnsignedInt);
      break;
    case 13:
      if (text == "unsigned long") return contract(CType::kUnsignedLong);
      if (text == "unsigned char") return contract(CType::kUnsignedChar);
      break;
    case 14:
      if (text == "unsigned short") return contract(CType::kUnsignedShort);
      if (text == "float _Complex") return extension(CType::kFloatComplex);
      break;
    case 15:
      if (text == "double _Complex") return extension(CType::kDoubleComplex);
      break;
    case 17:
      if (text == "unsigned __int128") {
        return extension(CType::kUnsignedInt128);
      }
      break;
    case 18:
      if (text == "unsigned long long") {
        return contract(CType::kUnsignedLongLong);
      }
      break;
    case 20:
      if (text == "long double _Complex") {
        return extension(CType::kLongDoubleComplex);
      }
      break;
  }
  return nullptr;
}

// The look-up finds every name of the table and of the aliases, each its
// own type, the contract's alone among the contract's names.
static_assert([] {
  for (const TypeEntry& entry : kTypeMapping) {
    bool contract = entry.type != CType::kSignedChar && !IsWideType(entry.type);
    if (LookUpName(entry.name(), TypeNames::kAll) != &entry) return false;
    if (LookUpName(entry.name(), TypeNames::kContract) !=
        (contract ? &entry : nullptr)) {
      return false;
    }
  }
  for (const TypeAlias& alias : kTypeAliases) {
    if (LookUpName(alias.name, TypeNames::kAll) != &TypeEntryOf(alias.type) ||
        LookUpName(alias.name, TypeNames::kContract) != nullptr) {
      return false;
    }
  }
  return true;
}());

}  // namespace

const TypeEntry* LookUpType(const json::Value& name, TypeNames names) {
  return name.is_string() ? LookUpName(name.text(), names) : nullptr;
}

void ConvertDouble(double d, const TypeEntry& type, void* out) {
  assert((type.type == CType::kFloat || type.type == CType::kDouble) &&
         "not a floating type");
  if (type.type == CType::kFloat) {
    float narrow = ToFloat(d);
    std::memcpy(out, &narrow, sizeof narrow);
  } else {
    std::memcpy(out, &d, sizeof d);
  }
}

void ConvertIn(const json::Value& value, const TypeEntry& type, CValue* out,
               const Place& where) {
  using Kind = json::Value::Kind;
  switch (type.type) {
    case CType::kVoid:
      throw Error(where.Message("cannot make a value of type void"));
    case CType::kBool:
      Store<bool>(value.Truth(), out);
      return;
    case CType::kFloat:
    case CType::kDouble:
      if (value.is_string()) {
        ConvertExactText(value, type, out, where);
        return;
      }
      if (type.type == CType::kFloat) {
        Store<float>(ToFloatOnce(value, where), out);
        return;
      }
      ConvertDouble(ToDouble(value, type.name(), where), type, out);
      return;
    default:
      if (IsWideType(type.type)) {
        ConvertWideIn(value, type, out, where);
        return;
      }
      break;
  }
  if (value.kind() == Kind::kInteger && !value.is_big()) {
    if (!ConvertInteger(value.negative(), value.magnitude(), type, out)) {
      FailConversion(value, type.name(),
                     "a byte value from 0 to 255 is required", where);
    }
    return;
  }
  uint64_t bits;
  if (value.kind() == Kind::kBool) {
    bits = value.bool_value() ? 1 : 0;
  } else if (value.kind() == Kind::kInteger) {
    bits = value.LowBits();
  } else {
    FailConversion(value, type.name(), "an integer is required", where);
  }
  if (type.type == CType::kChar && value.kind() == Kind::kInteger) {
    FailConversion(value, type.name(), "a byte value from 0 to 255 is required",
                   where);
  }
  NarrowBits(bits, type.size, out);
}

json::Value ThroughDouble(const json::Value& value, const Place& where) {
  if (value.kind() != json::Value::Kind::kDouble &&
      value.kind() != json::Value::Kind::kInteger) {
    return value;
  }
  return json::Value::Double(ToDouble(value, "float", where));
}

void FailConversion(const json::Value& value, std::string_view type,
                    std::string_view need, const Place& where) {
  std::string msg = "cannot convert ";
  msg.append(TextForMessage(value)).append(" to ").append(type).append(": ");
  msg.append(need);
  throw Error(where.Message(msg));
}

std::string TextForMessage(const json::Value& value) {
  constexpr size_t kMax = 60;
  std::string text;
  // Written no further than the message shows.
  if (!json::AppendTextWithin(value, kMax, &text) || text.size() > kMax) {
    text.replace(kMax - 3, std::string::npos, "...");
  }
  return text;
}

std::string TextForm(const json::Value& value) {
  if (value.is_string()) return std::string(value.text());
  return json::ToText(value);
}

json::Value ReadOtherScalar(const void* bytes, CType type, Arena* arena,
                            bool exact) {
  if (IsWideType(type)) return ReadWideBack(bytes, type, exact, arena);
  if (exact && (type == CType::kFloat || type == CType::kDouble)) {
    return ReadExactBack(bytes, type, arena);
  }
  return ReadBack(bytes, type);
}

json::Value ReadBack(const void* bytes, CType type) {
  assert(type != CType::kVoid && "a void value cannot be read");
  assert(!IsWideType(type) && "a wide type is read by ReadScalar");
  switch (type) {
    case CType::kBool:
      return json::Value::Bool(Load<unsigned char>(bytes) != 0);
    case CType::kChar:
    case CType::kUnsignedChar:
      return json::Value::Integer(Load<unsigned char>(bytes));
    case CType::kSignedChar:
      return json::Value::Integer(Load<signed char>(bytes));
    case CType::kShort:
      return json::Value::Integer(Load<short>(bytes));
    case CType::kUnsignedShort:
      return json::Value::Integer(Load<unsigned short>(bytes));
    case CType::kInt:
      return json::Value::Integer(Load<int>(bytes));
    case CType::kUnsignedInt:
      return json::Value::Integer(Load<unsigned>(bytes));
    case CType::kLong:
      return json::Value::Integer(Load<long>(bytes));
    case CType::kUnsignedLong:
      return json::Value::Unsigned(Load<unsigned long>(bytes));
    case CType::kLongLong:
      return json::Value::Integer(Load<long long>(bytes));
    case CType::kUnsignedLongLong:
      return json::Value::Unsigned(Load<unsigned long long>(bytes));
    case CType::kFloat:
      return json::Value::Double(Load<float>(bytes));
    case CType::kDouble:
      return json::Value::Double(Load<double>(bytes));
    default:
      break;
  }
  return json::Value();
}
