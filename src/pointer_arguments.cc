#include "pointer_arguments.h"

#include <string>

#include "base64.h"
#include "error.h"

namespace {

// Whether `plan` is a pointer parameter: anything but a value (and but a
// variadic char given as a number, which is that char).
bool IsPointer(const ParamPlan& plan) {
  switch (plan.form) {
    case ParamPlan::Form::kValue:
      return false;
    case ParamPlan::Form::kText:
      return !plan.variadic;
    default:
      return true;
  }
}

// Whether a number given for `plan` is an address: wherever the pointer's
// values are no numbers (a box of a scalar takes one as its value).
bool NumberIsAddress(const ParamPlan& plan) {
  return plan.form != ParamPlan::Form::kBox || plan.shape->is_struct();
}

// Whether null given for `plan` is its box, at zero: a parameter reported at
// a size it knows; elsewhere null is the null pointer.
bool NullIsBox(const ParamPlan& plan) {
  return plan.is_out &&
         (plan.form == ParamPlan::Form::kBox ||
          (plan.form == ParamPlan::Form::kCountedBox && !plan.open_count));
}

[[noreturn]] void FailAddress(const Place& where) {
  throw Error(
      where.Message("an address is an integer from 0 to 18446744073709551615"));
}

// The address that `value`, {"address": N}, gives a pointer whose values
// are no objects (a record's are). False for any other value.
bool ExplicitAddress(const ParamPlan& plan, const json::Value& value,
                     const Place& where, uintptr_t* address) {
  if (!value.is_object() || plan.shape->is_struct()) return false;
  std::span<const json::Member> members = value.object();
  if (members.size() != 1 || members[0].key != "address") return false;
  if (members[0].value.is_null() || !ReadAddress(members[0].value, address)) {
    FailAddress(where);
  }
  return true;
}

// `plan` with the count its argument `value` tells.
ParamPlan Counted(const ParamPlan& plan, const json::Value& value,
                  const Place& where) {
  ParamPlan counted = plan;
  counted.form = ParamPlan::Form::kCountedBox;
  counted.count = OpenCount(plan, value, where);
  return counted;
}

}  // namespace

size_t OpenCount(const ParamPlan& plan, const json::Value& value,
                 const Place& where) {
  size_t count;
  if (plan.encoding == Encoding::kBase64 && value.is_string()) {
    std::string bytes;
    base64::Decode(value.text(), &bytes);  // A fault is found converting.
    count = bytes.size();
  } else if (plan.shape->is_char() && value.is_string()) {
    count = value.text().size() + 1;  // At least its bytes and a NUL.
  } else if (value.is_array()) {
    count = value.array().size();
  } else {
    throw Error(where.Message(
        "a count left open is the argument's length: an array or a text, "
        "not " +
        TextForMessage(value)));
  }
  if (count > kMaxCount) {
    throw Error(where.Message("the argument holds more than " +
                              std::to_string(kMaxCount) + " elements"));
  }
  return count;
}

void MakeDeclaredArgument(const ParamPlan& plan, const json::Value& value,
                          const Place& where, CountBudget* budget,
                          Callbacks* callbacks, Arena* arena,
                          ShapeCache* shapes, Argument* arg) {
  if (IsPointer(plan)) {
    uintptr_t address;
    if (value.is_null()) {
      if (NullIsBox(plan)) {
        MakeArgument(plan, nullptr, where, budget, callbacks, arena, shapes,
                     arg);
      } else {
        PassAddress(plan, 0, arg);
      }
      return;
    }
    if (value.kind() == json::Value::Kind::kInteger && NumberIsAddress(plan)) {
      if (!ReadAddress(value, &address)) FailAddress(where);
      PassAddress(plan, address, arg);
      return;
    }
    if (ExplicitAddress(plan, value, where, &address)) {
      PassAddress(plan, address, arg);
      return;
    }
  }
  switch (plan.form) {
    case ParamPlan::Form::kCallback:
      if (value.kind() == json::Value::Kind::kBool && value.bool_value()) {
        // A callback of this call, named by its parameter.
        MakeArgument(plan, nullptr, where, budget, callbacks, arena, shapes,
                     arg);
        return;
      }
      if (!value.is_string()) {
        throw Error(where.Message(
            "a callback's argument is null (the null pointer), an address, "
            "true (a callback of this call, whose calls come as callback "
            "lines) or a declared callback's name"));
      }
      break;
    case ParamPlan::Form::kBox:
      // A list for a pointer to one value: an array as long as it.
      if (value.is_array()) {
        MakeArgument(Counted(plan, value, where), &value, where, budget,
                     callbacks, arena, shapes, arg);
        return;
      }
      break;
    case ParamPlan::Form::kCountedBox:
      if (plan.open_count) {
        MakeArgument(Counted(plan, value, where), &value, where, budget,
                     callbacks, arena, shapes, arg);
        return;
      }
      break;
    case ParamPlan::Form::kAddress:
      throw Error(
          where.Message("a pointer to void takes an address or null, not " +
                        TextForMessage(value)));
    default:
      break;
  }
  MakeArgument(plan, &value, where, budget, callbacks, arena, shapes, arg);
}
