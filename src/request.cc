#include "request.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "arrays.h"
#include "description.h"
#include "error.h"
#include "members.h"
#include "utf8.h"
#include "values.h"

namespace {

// A char passed by value: the text form of `value` as UTF-8 with a NUL, in
// the arena. With `escaped` (a session's), the lone surrogates U+DC80 to
// U+DCFF stand for the bytes 0x80 to 0xFF, as in text buffers, so that a
// host passes any bytes as a C string.
const char* MakeText(const json::Value& value, const Place& where, bool escaped,
                     Arena* arena) {
  std::string_view text = value.is_string() ? arena->CopyText(value.text())
                                            : arena->CopyText(TextForm(value));
  // Printable ASCII, as the reader finds most texts, holds no surrogate.
  if (!value.is_plain() && utf8::HoldsSurrogate(text)) {
    std::string bytes;
    if (!escaped || !utf8::AppendUnescaped(text, &bytes)) {
      throw Error(where.Message(
          escaped ? "a char text holds a lone surrogate, which stands for no "
                    "byte"
                  : "a char text holds a lone surrogate, which has no UTF-8 "
                    "form"));
    }
    return arena->CopyText(bytes).data();
  }
  return text.data();
}

// Arguments live in the arena, which never runs destructors.
static_assert(std::is_trivially_destructible_v<Argument>);

// Zero bytes for a value of `shape`, room for a promoted variadic value (a
// float widened to double, a short to int) at least, aligned for it: a
// record's alignment asked for may pass 16 (its size a multiple of it
// then, past 16 too: the usual value pays no more).
[[gnu::noinline]] void* ZeroedAligned(const Shape& shape, Arena* arena) {
  return arena->AllocateZeroedAligned(shape.size, shape.align);
}
[[gnu::always_inline]] inline void* ZeroedBytes(const Shape& shape,
                                                Arena* arena) {
  if (shape.size > 16) [[unlikely]]
    return ZeroedAligned(shape, arena);
  // 16 bytes, which the arena gives any smaller room anyway, zeroed by a
  // store or two rather than a memset of a size told at run time.
  constexpr size_t kRoom = 16;
  static_assert(kRoom >= sizeof(double));
  void* bytes = arena->Allocate(kRoom);
  std::memset(bytes, 0, kRoom);
  return bytes;
}

// C's default argument promotions, which a variadic argument undergoes:
// float to double; bool, the chars, short and unsigned short to int, with
// the sign they have in C (char's is the platform's: 200 arrives as -56
// where char is signed).
void Promote(Argument* arg) {
  if (arg->shape->is_struct()) return;
  switch (arg->shape->scalar->type) {
    case CType::kFloat: {
      float narrow;
      std::memcpy(&narrow, arg->data, sizeof narrow);
      double widened = narrow;
      std::memcpy(arg->data, &widened, sizeof widened);
      arg->passed_as = &ffi_type_double;
      return;
    }
    case CType::kBool:
    case CType::kChar:
    case CType::kSignedChar:
    case CType::kUnsignedChar:
    case CType::kShort:
    case CType::kUnsignedShort: {
      auto widened =
          static_cast<int>(WidenBits(arg->data, arg->shape->scalar->type));
      std::memcpy(arg->data, &widened, sizeof widened);
      arg->passed_as = &ffi_type_sint;
      return;
    }
    default:
      return;
  }
}

[[gnu::always_inline]] inline const Shape& ShapeOfParam(
    const json::Value& data_type, const Place& where, Dialect dialect,
    Arena* arena, ShapeCache* shapes) {
  // A type name, the usual data_type, is looked up at once.
  const Shape* shape;
  if (data_type.is_string()) {
    const TypeEntry* entry = LookUpType(data_type, NamesOf(dialect));
    shape = entry != nullptr ? &ScalarShape(entry->type) : nullptr;
    // A session's own type names come after the program's.
    if (shape == nullptr && dialect == Dialect::kSession && shapes != nullptr)
      shape = shapes->Named(data_type.text());
  } else {
    shape = ShapeOf(data_type, where, arena, shapes);
  }
  if (shape == nullptr) {
    throw Error("Unsupported parameter type: " + TextForm(data_type));
  }
  return *shape;
}

[[gnu::always_inline]] inline void Make(const ParamPlan& plan,
                                        const json::Value* value,
                                        const Place& where, CountBudget* budget,
                                        Callbacks* callbacks, Arena* arena,
                                        ShapeCache* shapes, Argument* arg) {
  arg->variadic = plan.variadic;
  arg->shape = plan.shape;
  switch (plan.form) {
    case ParamPlan::Form::kCallback: {
      // The function pointer of a closure, passed by value: a callback of
      // the request's own, or one declared by the name given as its value.
      arg->kind = Argument::Kind::kValue;
      arg->passed_as = &ffi_type_pointer;
      arg->data = arena->AllocateZeroed(sizeof(void*));
      const json::Value& function = *plan.data_type->Find("function");
      void* code =
          value != nullptr && value->is_string()
              ? callbacks->Declared(value->text(), function, plan.name, where,
                                    shapes)
              : callbacks->Make(function, plan.name, where, arena, shapes);
      std::memcpy(arg->data, &code, sizeof code);
      return;
    }
    case ParamPlan::Form::kAddress: {
      uintptr_t address = 0;
      if (value != nullptr && !ReadAddress(*value, &address)) {
        throw Error(
            where.Message("an address is an integer from 0 to "
                          "18446744073709551615, or null"));
      }
      PassAddress(plan, address, arg);
      return;
    }
    case ParamPlan::Form::kCountedBox:
      arg->kind = Argument::Kind::kBox;
      arg->counted = true;
      arg->count = plan.count;
      arg->encoding = plan.encoding;
      budget->Take(plan.count, *plan.shape, where, plan.encoding);
      // No elements still make an address of their own.
      arg->data = arena->AllocateZeroedAligned(
          std::max<size_t>(plan.count * plan.shape->size, 1),
          plan.shape->align);
      if (value != nullptr) {
        ConvertElements(*value, *plan.shape, plan.count, plan.encoding,
                        arg->data, where);
      }
      break;
    case ParamPlan::Form::kBox:
      arg->kind = Argument::Kind::kBox;
      arg->data = ZeroedBytes(*plan.shape, arena);
      if (value != nullptr) {
        ConvertInto(*value, *plan.shape, arg->data, where);
      }
      break;
    case ParamPlan::Form::kText:
      // A variadic char given as a number travels as that char.
      if (!(plan.variadic && value->kind() == json::Value::Kind::kInteger)) {
        arg->kind = Argument::Kind::kText;
        arg->data = const_cast<char*>(
            MakeText(*value, where, plan.bytes_escaped, arena));
        return;
      }
      [[fallthrough]];
    case ParamPlan::Form::kValue:
      arg->kind = Argument::Kind::kValue;
      arg->data = ZeroedBytes(*plan.shape, arena);
      ConvertInto(*value, *plan.shape, arg->data, where);
      arg->passed_as = plan.shape->ffi;
      if (plan.variadic) Promote(arg);
      return;
  }
  if (plan.is_out) {
    arg->is_out = true;
    arg->exact = plan.exact;
    arg->name = plan.name;
    arg->data_type = plan.data_type;
  }
}

// The members of a parameter object that mean something, found in one
// pass (the reader has kept one member a key); null when absent.
struct ParamMembers {
  const json::Value* data_type = nullptr;
  const json::Value* is_pointer = nullptr;
  const json::Value* value = nullptr;
  const json::Value* is_in = nullptr;
  const json::Value* name = nullptr;
  const json::Value* count = nullptr;        // Extensions: arrays and texts,
  const json::Value* encoding = nullptr;     // bytes as base64,
  const json::Value* is_variadic = nullptr;  // variadic calls.
  // The value of a member of no meaning (the last such), if any.
  const json::Value* unknown = nullptr;
};

[[gnu::always_inline]] inline void ReadParamMembers(const json::Value& param,
                                                    ParamMembers* found) {
  for (const json::Member& member : param.object()) {
    std::string_view key = member.key;
    // Every member goes somewhere, so that storing it needs no test.
    const json::Value** slot = &found->unknown;
    switch (key.size()) {
      case 4:
        if (key == "name") slot = &found->name;
        break;
      case 5:
        if (key == "value") {
          slot = &found->value;
        } else if (key == "is_in") {
          slot = &found->is_in;
        } else if (key == "count") {
          slot = &found->count;
        }
        break;
      case 8:
        if (key == "encoding") slot = &found->encoding;
        break;
      case 9:
        if (key == "data_type") slot = &found->data_type;
        break;
      case 10:
        if (key == "is_pointer") slot = &found->is_pointer;
        break;
      case 11:
        if (key == "is_variadic") slot = &found->is_variadic;
        break;
    }
    *slot = &member.value;
  }
}

// The plan of a parameter whose members are `members`, at `where`: the
// checks of its description, in the contract's order, and its shape;
// `exact` as its out-parameter's report asks. `callbacks` is null where
// callbacks are refused.
[[gnu::always_inline]] inline ParamPlan PlanMembers(
    const ParamMembers& members, const Place& where, bool first,
    bool after_variadic, bool exact, Dialect dialect, Callbacks* callbacks,
    Arena* arena, ShapeCache* shapes) {
  const json::Value& data_type = *members.data_type;
  const json::Value& is_pointer = *members.is_pointer;
  const json::Value* function = data_type.Find("function");
  const json::Value* count = members.count;
  ParamPlan plan;
  plan.variadic =
      members.is_variadic != nullptr && members.is_variadic->Truth();
  plan.data_type = &data_type;
  plan.name = members.name;
  if (plan.variadic && first) {
    throw Error(
        where.Message("a variadic argument needs a fixed parameter before it"));
  }
  if (!plan.variadic && after_variadic) {
    throw Error(where.Message("a fixed parameter cannot follow variadic ones"));
  }
  if (function != nullptr) {
    // A function pointer has no elements: a count or an encoding would be
    // a box's.
    if (count != nullptr || members.encoding != nullptr) {
      throw Error(where.Message("a callback takes no count or encoding"));
    }
    if (callbacks == nullptr) {
      throw Error(where.Message("a callback needs a session"));
    }
    RefuseUnknownMembers(data_type, {"function"},
                         Place("data_type", 0, &where));
    if (is_pointer.Truth()) {
      throw Error(where.Message("a callback is passed by value"));
    }
    plan.form = ParamPlan::Form::kCallback;
    plan.shape = &ScalarShape(CType::kUnsignedLong);
    return plan;
  }
  plan.shape = &ShapeOfParam(data_type, where, dialect, arena, shapes);
  if (plan.variadic && plan.shape->is_void()) {
    throw Error(where.Message("a variadic argument cannot be void"));
  }
  if (count == nullptr && members.encoding != nullptr) [[unlikely]] {
    ReadEncoding(members.encoding, *plan.shape, false, where);  // Refused.
  }
  bool pointer = is_pointer.Truth();
  if (count != nullptr) {
    if (!pointer) {
      throw Error(where.Message("count is only for pointer parameters"));
    }
    if (plan.shape->is_void()) {
      throw Error(where.Message("cannot make a value of type void"));
    }
    plan.form = ParamPlan::Form::kCountedBox;
    plan.count = ReadCount(*count, where, 0);
    plan.encoding = ReadEncoding(members.encoding, *plan.shape, true, where);
  } else if (pointer) {
    if (plan.shape->is_void()) {
      // A session's pointer to void is an address; the contract has none.
      if (dialect != Dialect::kSession || plan.variadic) {
        throw Error(where.Message("cannot make a value of type void"));
      }
      if (members.is_in != nullptr && !members.is_in->Truth()) {
        throw Error(where.Message("a pointer to void holds nothing to report"));
      }
      plan.form = ParamPlan::Form::kAddress;
      return plan;
    }
    plan.form = ParamPlan::Form::kBox;
  } else if (plan.shape->is_char()) {
    plan.form = ParamPlan::Form::kText;
    plan.bytes_escaped = dialect == Dialect::kSession;
  } else {
    plan.form = ParamPlan::Form::kValue;
  }
  // A box whose parameter's is_in is false is reported after the call.
  plan.is_out = pointer && members.is_in != nullptr && !members.is_in->Truth();
  plan.exact = exact;
  return plan;
}

// A one-shot run's float or double parameter, by value or boxed, given a
// text: the contract's conversions refuse it, where a session reads an
// exact value. Throws Error, naming `where`, for one of those forms.
// (The plan's parts are given, not the plan, which then stays in
// registers.)
[[gnu::noinline]] void RefuseFloatText(ParamPlan::Form form, const Shape* shape,
                                       const json::Value& value,
                                       const Place& where) {
  if (form == ParamPlan::Form::kValue || form == ParamPlan::Form::kBox) {
    FailConversion(value, shape->scalar->name(), "a number is required", where);
  }
}

// Converts `param` into `arg` (made as the default Argument), in place.
[[gnu::always_inline]] inline void ConvertParam(
    const json::Value& param, size_t index, bool after_variadic,
    Dialect dialect, CountBudget* budget, Callbacks* callbacks,
    ShapeCache* shapes, Arena* arena, Argument& arg) {
  if (!param.is_object()) {
    throw Error(
        "Each parameter must be an object with type, is_pointer and value");
  }
  ParamMembers members;
  ReadParamMembers(param, &members);
  // A session refuses a member it does not know (a misspelt one, whose
  // absence would be the next fault) before anything else.
  // "exact", rare, is found among them too, so that others pay nothing.
  bool exact = false;
  if (members.unknown != nullptr && dialect == Dialect::kSession) {
    const Place place("parameter", index + 1);
    RefuseUnknownMembers(param,
                         {"data_type", "is_pointer", "value", "is_in", "name",
                          "count", "encoding", "is_variadic", "exact"},
                         place);
    if (const json::Value* asked = param.Find("exact")) {
      exact = ReadExact(*asked, place);
    }
  }
  // Missing members are named in the contract's order.
  if (members.data_type == nullptr) FailMissing("data_type");
  if (members.is_pointer == nullptr) FailMissing("is_pointer");
  if (members.value == nullptr &&
      members.data_type->Find("function") == nullptr)
    FailMissing("value");
  // Faults name the parameter, but for the contract's fixed messages.
  const Place where("parameter", index + 1);
  ParamPlan plan = PlanMembers(members, where, index == 0, after_variadic,
                               exact, dialect, callbacks, arena, shapes);
  // Told by the plan first: a text is the usual value of a char.
  if (dialect == Dialect::kContract && plan.shape->scalar != nullptr &&
      (plan.shape->scalar->type == CType::kFloat ||
       plan.shape->scalar->type == CType::kDouble) &&
      members.value != nullptr) [[unlikely]] {
    if (members.value->is_string()) {
      RefuseFloatText(plan.form, plan.shape, *members.value, where);
    }
    // The contract reads a float's number as a double, then narrows it.
    if (plan.shape->scalar->type == CType::kFloat) {
      json::Value through_double = ThroughDouble(*members.value, where);
      Make(plan, &through_double, where, budget, callbacks, arena, shapes,
           &arg);
      return;
    }
  }
  Make(plan, members.value, where, budget, callbacks, arena, shapes, &arg);
}

}  // namespace

bool ReadAddress(const json::Value& value, uintptr_t* address) {
  if (value.is_null()) {
    *address = 0;
    return true;
  }
  if (value.kind() != json::Value::Kind::kInteger || value.negative() ||
      value.is_big()) {
    return false;
  }
  *address = static_cast<uintptr_t>(value.magnitude());
  return true;
}

void PassAddress(const ParamPlan& plan, uintptr_t address, Argument* arg) {
  arg->variadic = plan.variadic;
  arg->shape = plan.shape;
  arg->kind = Argument::Kind::kBox;
  arg->borrowed = true;
  arg->data = reinterpret_cast<void*>(address);
  if (plan.is_out) {
    arg->is_out = true;
    arg->name = plan.name;
    arg->data_type = plan.data_type;
  }
}

const Shape& ParamShape(const json::Value& data_type, const Place& where,
                        Dialect dialect, Arena* arena, ShapeCache* shapes) {
  return ShapeOfParam(data_type, where, dialect, arena, shapes);
}

void MakeArgument(const ParamPlan& plan, const json::Value* value,
                  const Place& where, CountBudget* budget, Callbacks* callbacks,
                  Arena* arena, ShapeCache* shapes, Argument* arg) {
  Make(plan, value, where, budget, callbacks, arena, shapes, arg);
}

namespace {

// The arguments of `elements` read in `kDialect`, each dialect's loop its
// own, so that what tells them apart costs nothing in it.
template <Dialect kDialect>
void ConvertEach(std::span<const json::Value> elements, CountBudget* budget,
                 Arena* arena, Callbacks* callbacks, ShapeCache* shapes,
                 Argument* arguments) {
  bool after_variadic = false;
  for (size_t i = 0; i < elements.size(); ++i) {
    ConvertParam(elements[i], i, after_variadic, kDialect, budget, callbacks,
                 shapes, arena, *new (&arguments[i]) Argument());
    after_variadic |= arguments[i].variadic;
  }
}

}  // namespace

std::span<Argument> ConvertParams(const json::Value& params_data,
                                  Dialect dialect, CountBudget* budget,
                                  Arena* arena, Callbacks* callbacks,
                                  ShapeCache* shapes) {
  if (!params_data.is_array()) {
    throw Error("params must be a list of parameter objects");
  }
  std::span<const json::Value> elements = params_data.array();
  auto* arguments = static_cast<Argument*>(
      arena->Allocate(elements.size() * sizeof(Argument)));
  if (dialect == Dialect::kSession) {
    ConvertEach<Dialect::kSession>(elements, budget, arena, callbacks, shapes,
                                   arguments);
  } else {
    ConvertEach<Dialect::kContract>(elements, budget, arena, callbacks, shapes,
                                    arguments);
  }
  if (elements.size() > kMaxArguments) {
    throw Error("too many parameters: " + std::to_string(elements.size()) +
                " (at most " + std::to_string(kMaxArguments) + ")");
  }
  return {arguments, elements.size()};
}

ParamPlan PlanParam(const json::Value& param, const Place& where, PlanOf of,
                    Callbacks* callbacks, Arena* arena, ShapeCache* shapes) {
  if (!param.is_object()) {
    throw Error(where.Message("a parameter must be an object"));
  }
  ParamMembers members;
  ReadParamMembers(param, &members);
  if (of == PlanOf::kDeclared) {
    // What a declaration leaves to its calls.
    RefuseUnknownMembers(param,
                         {"data_type", "is_pointer", "is_in", "name", "count",
                          "encoding", "exact"},
                         where);
  } else if (members.unknown != nullptr) {
    RefuseUnknownMembers(param,
                         {"data_type", "is_pointer", "value", "is_in", "name",
                          "count", "encoding", "is_variadic", "exact"},
                         where);
  }
  if (members.data_type == nullptr) throw Error(where.Message("'data_type'"));
  if (members.is_pointer == nullptr) throw Error(where.Message("'is_pointer'"));
  // A declaration's faults name their place, an unknown type's too.
  const json::Value& data_type = *members.data_type;
  if (of == PlanOf::kDeclared && data_type.is_string() &&
      LookUpType(data_type) == nullptr &&
      (shapes == nullptr || shapes->Named(data_type.text()) == nullptr)) {
    throw Error(where.Message("unknown type " + TextForMessage(data_type)));
  }
  // A count left open is told by each call's argument.
  bool open_count = members.count != nullptr && members.count->is_null();
  const json::Value* encoding = members.encoding;
  if (open_count) members.count = members.encoding = nullptr;
  // A vararg is variadic unless it says otherwise.
  static const json::Value kTrue = json::Value::Bool(true);
  if (of == PlanOf::kVariadic && members.is_variadic == nullptr) {
    members.is_variadic = &kTrue;
  }
  const json::Value* exact = param.Find("exact");
  ParamPlan plan = PlanMembers(members, where, false, of == PlanOf::kVariadic,
                               exact != nullptr && ReadExact(*exact, where),
                               Dialect::kSession, callbacks, arena, shapes);
  if (open_count) {
    if (plan.form != ParamPlan::Form::kBox) {
      throw Error(where.Message("count is only for pointer parameters"));
    }
    plan.form = ParamPlan::Form::kCountedBox;
    plan.open_count = true;
    plan.encoding = ReadEncoding(encoding, *plan.shape, true, where);
  }
  // A callback's signature is the declaration's to check, not its calls'.
  if (of == PlanOf::kDeclared && plan.form == ParamPlan::Form::kCallback) {
    Callbacks::Check(*data_type.Find("function"), plan.name, where, shapes);
  }
  return plan;
}
