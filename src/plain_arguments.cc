#include "plain_arguments.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "decimal.h"
#include "types.h"
#include "utf8.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// Whether `word` is at `p`, and if so moves `p` past it.
bool Consume(const char*& p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() ||
      std::string_view(p, word.size()) != word) {
    return false;
  }
  p += word.size();
  return true;
}

const char* SkipDigits(const char* p, const char* end) {
  while (p < end && utf8::IsDigit(*p)) ++p;
  return p;
}

// Converts the JSON number at `p` (a '-' or a digit) to a C value of
// `type` at `out`, as ConvertIn converts what the reader reads from it.
// Where it ends; null for a number that is not JSON, an integer of more
// than 19 digits (a big one), and what `type` refuses.
const char* ConvertNumber(const char* p, const char* end, const TypeEntry& type,
                          ScalarValue* out) {
  const char* start = p;
  bool negative = *p == '-';
  if (negative) ++p;
  const char* digits = p;
  uint64_t magnitude = 0;
  if (p == end || !utf8::IsDigit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    for (; p < end && utf8::IsDigit(*p); ++p) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p - digits > 19) return nullptr;
  }
  if (p == end || (*p != '.' && *p != 'e' && *p != 'E')) {
    // -0 is the integer 0, as the reader reads it.
    return ConvertInteger(negative && magnitude != 0, magnitude, type, out)
               ? p
               : nullptr;
  }
  if (*p == '.') {
    const char* fraction = ++p;
    p = SkipDigits(p, end);
    if (p == fraction) return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    p = SkipDigits(p, end);
    if (p == exponent) return nullptr;
  }
  if (type.type != CType::kFloat && type.type != CType::kDouble) {
    return nullptr;
  }
  std::string_view number(start, static_cast<size_t>(p - start));
  if (type.type == CType::kFloat) {
    float f = decimal::ParseFloat(number);  // One rounding, as ConvertIn's.
    std::memcpy(out, &f, sizeof f);
  } else {
    ConvertDouble(decimal::ParseDouble(number), type, out);
  }
  return p;
}

// Makes `arg` (the default Argument beforehand) of `plan` and the argument
// at `p` (before `end`), as MakeArgument does, a value or a box in
// `value`. Where the argument ends; null where that is not done here.
const char* MakePlain(const char* p, const char* end, const ParamPlan& plan,
                      ScalarValue* value, Arena* arena, Argument* arg) {
  arg->shape = plan.shape;
  if (plan.form == ParamPlan::Form::kText) {
    if (*p != '"') return nullptr;
    const char* text = ++p;
    // Printable ASCII, which needs no decoding and holds no surrogate.
    while (p < end && *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') ++p;
    if (p == end || *p != '"') return nullptr;
    arg->kind = Argument::Kind::kText;
    arg->data = const_cast<char*>(
        arena->CopyText(std::string_view(text, p - text)).data());
    return p + 1;
  }
  arg->data = value;
  if (plan.form == ParamPlan::Form::kValue) {
    arg->passed_as = plan.shape->ffi;
  } else {
    arg->kind = Argument::Kind::kBox;
    if (plan.is_out) {
      arg->is_out = true;
      arg->name = plan.name;
      arg->data_type = plan.data_type;
      // An output box given null starts at zero.
      if (Consume(p, end, "null")) return p;
    }
  }
  const TypeEntry& type = *plan.shape->scalar;
  if (*p == '-' || utf8::IsDigit(*p)) return ConvertNumber(p, end, type, value);
  // true and false as 1 and 0, in every type.
  if (Consume(p, end, "true")) {
    return ConvertInteger(false, 1, type, value) ? p : nullptr;
  }
  if (Consume(p, end, "false")) {
    return ConvertInteger(false, 0, type, value) ? p : nullptr;
  }
  return nullptr;
}

}  // namespace

bool TakesPlainArguments(const ParamPlan& plan) {
  if (plan.variadic || plan.open_count) return false;
  switch (plan.form) {
    case ParamPlan::Form::kText:
      return true;
    case ParamPlan::Form::kValue:
    case ParamPlan::Form::kBox:
      // Wider values are read whole by the reader.
      return !plan.shape->is_struct() && !plan.shape->is_void() &&
             !IsWideType(plan.shape->scalar->type);
    default:
      return false;
  }
}

bool ReadPlainArguments(std::string_view text, std::span<const ParamPlan> plans,
                        Arena* arena, Argument* arguments) {
  const char* p = text.data();
  const char* end = p + text.size();
  p = SkipBlanks(p, end);
  if (p == end || *p != '[') return false;
  p = SkipBlanks(p + 1, end);
  // The values and boxes side by side, each room for any scalar, zero until
  // converted.
  auto* values = static_cast<ScalarValue*>(
      arena->AllocateZeroed(plans.size() * sizeof(ScalarValue)));
  for (size_t i = 0; i < plans.size(); ++i) {
    if (i > 0) {
      // Hosts write ", " between arguments, looked for first.
      if (p < end && *p != ',') p = SkipBlanks(p, end);
      if (p == end || *p != ',') return false;
      ++p;
      if (p < end && *p == ' ') ++p;
      if (p < end && IsBlank(*p)) p = SkipBlanks(p, end);
    }
    if (p == end) return false;
    p = MakePlain(p, end, plans[i], &values[i], arena,
                  new (&arguments[i]) Argument());
    if (p == nullptr) return false;
  }
  p = SkipBlanks(p, end);
  if (p == end || *p != ']') return false;
  return SkipBlanks(p + 1, end) == end;
}
