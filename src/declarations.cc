#include "declarations.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "arrays.h"
#include "base64.h"
#include "c_declarations.h"
#include "c_description.h"
#include "description.h"
#include "error.h"
#include "json_reader.h"
#include "members.h"
#include "plain_arguments.h"
#include "pointer_arguments.h"
#include "preprocessor.h"

namespace {

// A handle as a request gives it: a positive integer.
uint64_t ReadHandle(const json::Value& handle, const Place& where) {
  if (handle.kind() != json::Value::Kind::kInteger || handle.negative() ||
      handle.is_big() || handle.magnitude() == 0) {
    throw Error(where.Message("a handle is a positive integer, not " +
                              TextForMessage(handle)));
  }
  return handle.magnitude();
}

// The member `key` of a declaration, which must be there.
const json::Value& Required(const json::Value& object, std::string_view key,
                            const Place& where) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) {
    throw Error(where.Message("'" + std::string(key) + "'"));
  }
  return *member;
}

// Notes a call of a declared function as under way while it lives.
class CallUnderWay {
 public:
  explicit CallUnderWay(DeclaredFunction& function) : function_(function) {
    ++function_.calls_under_way;
  }
  ~CallUnderWay() { --function_.calls_under_way; }
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;

 private:
  DeclaredFunction& function_;
};

}  // namespace

void Declarations::Declare(const json::Value& declaration,
                           const CallContext& context, Arena* arena,
                           std::string* answer) {
  const Place where("declare");
  if (!declaration.is_object()) {
    throw Error(where.Message("a declaration is an object"));
  }
  if (const json::Value* name = declaration.Find("type")) {
    RefuseUnknownMembers(declaration, {"type", "data_type", "struct"}, where);
    const json::Value* data_type = declaration.Find("data_type");
    const json::Value* fields = declaration.Find("struct");
    if ((data_type == nullptr) == (fields == nullptr)) {
      throw Error(
          where.Message("a type is declared with a data_type or a "
                        "struct, one of them"));
    }
    if (fields != nullptr) {
      auto* structure =
          static_cast<json::Member*>(arena->Allocate(sizeof(json::Member)));
      new (structure) json::Member("struct", *fields);
      context.shapes->Name(*name, json::Value::Object({structure, 1}), where);
    } else {
      context.shapes->Name(*name, *data_type, where);
    }
    answer->assign("{\"result\": ");
    json::AppendText(*name, answer);
    answer->append("}\n");
    return;
  }
  if (const json::Value* name = declaration.Find("callback")) {
    RefuseUnknownMembers(declaration, {"callback", "function", "c"}, where);
    if (const json::Value* text = declaration.Find("c")) {
      if (declaration.Find("function") != nullptr) {
        throw Error(where.Message(
            "a callback is declared with a function or a c prototype, one "
            "of them"));
      }
      DeclareCallbackC(*name, *text, where, context, arena, answer);
      return;
    }
    const json::Value& function = Required(declaration, "function", where);
    if (!function.is_object()) {
      throw Error(where.Message(
          "a callback's function must be an object with params (an array) "
          "and return_type"));
    }
    void* code =
        context.callbacks->Declare(*name, function, where, context.shapes);
    answer->assign("{\"result\": ")
        .append(std::to_string(reinterpret_cast<uintptr_t>(code)))
        .append("}\n");
    return;
  }
  if (const json::Value* text = declaration.Find("c")) {
    RefuseUnknownMembers(declaration, {"c", "lib_path"}, where);
    if (!text->is_string()) throw Error(where.Message("c must be a string"));
    DeclareCText(text->text(), declaration.Find("lib_path"), false, where,
                 context, arena, &c_names_, this, answer);
    return;
  }
  if (declaration.Find("include") != nullptr) {
    DeclareHeader(declaration, where, context, arena, answer);
    return;
  }
  RefuseUnknownMembers(
      declaration,
      {"lib_path", "func_name", "params", "return_type", "variadic", "c"},
      where);
  uint64_t handle = DeclareFunction(declaration, where, context);
  answer->assign("{\"result\": ").append(std::to_string(handle)).append("}\n");
}

uint64_t Declarations::DeclareFunction(const json::Value& description,
                                       const Place& where,
                                       const CallContext& context) {
  functions_.push_back(Prepare(description, where, context));
  return functions_.size();
}

std::unique_ptr<DeclaredFunction> Declarations::Prepare(
    const json::Value& description, const Place& where,
    const CallContext& context) {
  auto declared = std::make_unique<DeclaredFunction>();
  Arena& arena = declared->arena;
  // What the plans and the answers refer to lives with the declaration.
  json::Value copy = json::DeepCopy(description, &arena);
  const json::Value& lib_path = Required(copy, "lib_path", where);
  const json::Value& func_name = Required(copy, "func_name", where);
  const json::Value& params = Required(copy, "params", where);
  const json::Value& return_type = Required(copy, "return_type", where);
  void* library =
      context.libraries->Open(LoaderName(lib_path, "lib_path", &arena));
  declared->function = context.libraries->Find(
      library, LoaderName(func_name, "func_name", &arena));
  CountBudget budget;
  const Place result_place("return_type", 0, &where);
  declared->result =
      DecodeResultSpec(return_type, result_place, Dialect::kSession, &budget,
                       &arena, context.shapes);
  // A declared function's null pointer result is an answer, as C's is.
  declared->result.null_is_null = true;
  if (!params.is_array()) {
    throw Error(where.Message("params must be a list of parameter objects"));
  }
  std::span<const json::Value> descriptions = params.array();
  if (descriptions.size() > kMaxArguments) {
    throw Error(where.Message(
        "too many parameters: " + std::to_string(descriptions.size()) +
        " (at most " + std::to_string(kMaxArguments) + ")"));
  }
  declared->params.reserve(descriptions.size());
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const Place place("parameter", i + 1, &where);
    declared->params.push_back(PlanParam(descriptions[i], place,
                                         PlanOf::kDeclared, context.callbacks,
                                         &arena, context.shapes));
    const ParamPlan& plan = declared->params.back();
    // Fixed counts must fit a call's budget together.
    if (plan.form == ParamPlan::Form::kCountedBox && !plan.open_count) {
      budget.Take(plan.count, *plan.shape, place, plan.encoding);
    }
  }
  if (const json::Value* variadic = copy.Find("variadic")) {
    declared->variadic = variadic->Truth();
    if (declared->variadic && descriptions.empty()) {
      throw Error(where.Message(
          "a variadic function needs a fixed parameter before its varargs"));
    }
  }
  declared->params_description = params;
  declared->return_description = return_type;
  // What every call passes, prepared now when nothing of it changes from
  // call to call.
  std::vector<ffi_type*> types;
  bool fixed = true;
  for (const ParamPlan& plan : declared->params) {
    if (plan.form == ParamPlan::Form::kValue) {
      // A record, or a 128-bit integer's stand-in, is placed at each call
      // (PlaceStructures): arm64 may want a padding word before it.
      fixed &= plan.shape->ffi->type != FFI_TYPE_STRUCT;
      types.push_back(plan.shape->ffi);
    } else {
      types.push_back(&ffi_type_pointer);
    }
  }
  fixed &= (!declared->result.shape->is_struct() ||
            declared->result.returns_address()) &&
           !declared->variadic;
  declared->prepared =
      fixed && PrepareSignature(std::move(types), declared->result,
                                &declared->signature);
  declared->plain = declared->prepared &&
                    std::all_of(declared->params.begin(),
                                declared->params.end(), TakesPlainArguments);
  return declared;
}

void Declarations::DeclareHeader(const json::Value& declaration,
                                 const Place& where, const CallContext& context,
                                 Arena* arena, std::string* answer) {
  RefuseUnknownMembers(declaration, {"include", "lib_path", "defines", "flags"},
                       where);
  const json::Value& header = Required(declaration, "include", where);
  if (!header.is_string()) {
    throw Error(where.Message("include must be a header's name"));
  }
  std::vector<std::pair<std::string, std::string>> defines;
  if (const json::Value* given = declaration.Find("defines")) {
    if (!given->is_object()) {
      throw Error(where.Message(
          "defines must be an object of macro names and their texts"));
    }
    for (const json::Member& define : given->object()) {
      if (!define.value.is_string() &&
          define.value.kind() != json::Value::Kind::kInteger) {
        throw Error(where.Message("the define " + std::string(define.key) +
                                  " is given a text or an integer"));
      }
      defines.emplace_back(std::string(define.key),
                           define.value.is_string()
                               ? std::string(define.value.text())
                               : json::ToText(define.value));
    }
  }
  std::vector<std::string> flags;
  if (const json::Value* given = declaration.Find("flags")) {
    if (!given->is_array()) {
      throw Error(where.Message("flags must be an array of texts"));
    }
    for (const json::Value& flag : given->array()) {
      if (!flag.is_string()) {
        throw Error(where.Message("flags must be an array of texts"));
      }
      flags.emplace_back(flag.text());
    }
  }
  std::string text = Preprocess(header.text(), defines, flags);
  DeclareCText(text, declaration.Find("lib_path"), true, where, context, arena,
               &c_names_, this, answer);
}

void Declarations::DeclareCallbackC(const json::Value& name,
                                    const json::Value& text, const Place& where,
                                    const CallContext& context, Arena* arena,
                                    std::string* answer) {
  if (!text.is_string()) throw Error(where.Message("c must be a string"));
  // Read in terms of the session's names, which it may not add to.
  c::Names names = c_names_;
  c::Completed completed;
  struct Undo {
    c::Completed& completed;
    ~Undo() {
      for (const auto& fields : completed) fields->clear();
    }
  } undo{completed};
  std::vector<c::Declaration> declarations =
      c::Read(text.text(), &names, &completed).declarations;
  if (declarations.size() != 1 ||
      declarations[0].kind != c::Declaration::Kind::kFunction) {
    throw Error(where.Message(
        "c: a callback is declared by one prototype and nothing else"));
  }
  const c::Type& type = *declarations[0].type;
  if (type.variadic) {
    throw Error(where.Message(
        "c: a callback cannot take ..., whose arguments it could not find"));
  }
  std::string function_json = c::FunctionDescription(type);
  json::Value function = json::Parse(function_json, "c", arena);
  void* code =
      context.callbacks->Declare(name, function, where, context.shapes);
  answer->assign(R"({"result": {"address": )")
      .append(std::to_string(reinterpret_cast<uintptr_t>(code)))
      .append(R"(, "function": )")
      .append(function_json)
      .append("}}\n");
}

DeclaredFunction& Declarations::Declared(const json::Value& handle,
                                         const Place& where) {
  uint64_t number = ReadHandle(handle, where);
  const DeclaredFunction* found = Find(number);
  if (found == nullptr) {
    throw Error(
        where.Message("no function is declared as " + std::to_string(number)));
  }
  return *const_cast<DeclaredFunction*>(found);
}

const DeclaredFunction* Declarations::Find(uint64_t handle) const {
  return handle - 1 < functions_.size() ? functions_[handle - 1].get()
                                        : nullptr;
}

void Declarations::Call(const json::Value& handle, const json::Value* args,
                        const json::Value* varargs, const CallContext& context,
                        Arena* arena, std::string* answer) {
  const Place where("call");
  DeclaredFunction& declared = Declared(handle, where);
  std::span<const json::Value> values;
  if (args != nullptr) {
    if (!args->is_array()) {
      throw Error(where.Message("args must be a list of the arguments"));
    }
    values = args->array();
  }
  if (values.size() != declared.params.size()) {
    size_t takes = declared.params.size();
    throw Error(
        where.Message("the function takes " + std::to_string(takes) +
                      (takes == 1 ? " argument, not " : " arguments, not ") +
                      std::to_string(values.size())));
  }
  std::span<const json::Value> extra;
  if (varargs != nullptr) {
    if (!declared.variadic) {
      throw Error(
          where.Message("varargs are for a function declared variadic"));
    }
    if (!varargs->is_array()) {
      throw Error(where.Message("varargs must be a list of parameter objects"));
    }
    extra = varargs->array();
  }
  size_t total = values.size() + extra.size();
  if (total > kMaxArguments) {
    throw Error("too many parameters: " + std::to_string(total) + " (at most " +
                std::to_string(kMaxArguments) + ")");
  }
  CountBudget budget;
  if (declared.result.count != 0) {
    budget.Take(declared.result.count, *declared.result.shape, kReturnType,
                declared.result.encoding);
  }
  auto* arguments =
      static_cast<Argument*>(arena->Allocate(total * sizeof(Argument)));
  for (size_t i = 0; i < values.size(); ++i) {
    const Place place("args", i + 1);
    MakeDeclaredArgument(declared.params[i], values[i], place, &budget,
                         context.callbacks, arena, context.shapes,
                         new (&arguments[i]) Argument());
  }
  for (size_t i = 0; i < extra.size(); ++i) {
    const Place place("varargs", i + 1);
    ParamPlan plan = PlanParam(extra[i], place, PlanOf::kVariadic,
                               context.callbacks, arena, context.shapes);
    const json::Value* value = extra[i].Find("value");
    if (value == nullptr && plan.form != ParamPlan::Form::kCallback) {
      throw Error(place.Message("'value'"));
    }
    MakeArgument(plan, value, place, &budget, context.callbacks, arena,
                 context.shapes,
                 new (&arguments[values.size() + i]) Argument());
  }
  CallUnderWay under_way(declared);
  if (declared.prepared && extra.empty()) {
    CallPreparedWith(declared.function, declared.signature, declared.result,
                     {arguments, total}, context, arena, answer);
    return;
  }
  CallWith(declared.function, declared.result, {arguments, total}, context,
           arena, answer);
}

const Argument* Declarations::ReadPlainCall(uint64_t handle,
                                            std::string_view text,
                                            Arena* arena) const {
  const DeclaredFunction* declared = Find(handle);
  if (declared == nullptr || !declared->plain) return nullptr;
  size_t count = declared->params.size();
  auto* arguments =
      static_cast<Argument*>(arena->Allocate(count * sizeof(Argument)));
  return ReadPlainArguments(text, declared->params, arena, arguments)
             ? arguments
             : nullptr;
}

void Declarations::CallRead(uint64_t handle, const Argument* arguments,
                            const CallContext& context, Arena* arena,
                            std::string* answer) {
  DeclaredFunction& declared = *functions_[handle - 1];
  CallUnderWay under_way(declared);
  CallPreparedWith(declared.function, declared.signature, declared.result,
                   {arguments, declared.params.size()}, context, arena, answer);
}

void Declarations::Undeclare(const json::Value& handle,
                             const CallContext& context, std::string* answer) {
  const Place where("undeclare");
  if (handle.is_string()) {
    context.callbacks->Forget(handle.text(), where);
    answer->assign("{\"result\": null}\n");
    return;
  }
  DeclaredFunction& declared = Declared(handle, where);
  if (declared.calls_under_way != 0) {
    throw Error(where.Message(std::to_string(handle.magnitude()) +
                              " is being called: it is given back once its "
                              "calls have returned"));
  }
  functions_[handle.magnitude() - 1].reset();
  answer->assign("{\"result\": null}\n");
}
