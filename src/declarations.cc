#include "declarations.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "arrays.h"
#include "base64.h"
#include "c_description.h"
#include "description.h"
#include "error.h"
#include "json_reader.h"
#include "members.h"
#include "plain_arguments.h"
#include "pointer_arguments.h"

namespace {

// A handle as a request gives it: a positive integer.
uint64_t ReadHandle(const json::Value& handle, const Place& where) {
  // Past this check magnitude() is at least 1, so Undeclare may index functions_ with magnitude()
  // - 1.
  if (handle.kind() != json::Value::Kind::kInteger || handle.negative() ||
      handle.is_big() || handle.magnitude() == 0) {
    throw Error(where.Message("a handle is a positive integer, not " +
                              TextForMessage(handle)));
  }
  return handle.magnitude();
}

// Notes a call of a declared function as under way while it lives.
class CallUnderWay {
 public:
  // A count rather than a flag, so that calls of one function may overlap, for example when a
  // callback leads to another call of it. The destructor takes the count back when the call throws
  // as well.
  explicit CallUnderWay(DeclaredFunction& function) : function_(function) {
    ++function_.calls_under_way;
  }
  ~CallUnderWay() { --function_.calls_under_way; }
  // A copy would lower the count twice for one raise.
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;

 private:
  // Must outlive this object. It does: Undeclare refuses while the count is not zero, and
  // functions_ holds pointers, so the function stays put when a declaration made during the call
  // grows the vector.
  DeclaredFunction& function_;
};

}  // namespace

uint64_t Declarations::DeclareFunction(const json::Value& description,
                                       const Place& where,
                                       const CallContext& context) {
  // Prepare runs before the vector grows, so a fault uses up no handle. The handle is the new
  // size: the first function gets 1 and sits at index 0.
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
  const json::Value& lib_path = RequiredMember(copy, "lib_path", where);
  const json::Value& func_name = RequiredMember(copy, "func_name", where);
  const json::Value& params = RequiredMember(copy, "params", where);
  const json::Value& return_type = RequiredMember(copy, "return_type", where);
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

DeclaredFunction& Declarations::Declared(const json::Value& handle,
                                         const Place& where) {
  uint64_t number = ReadHandle(handle, where);
  const DeclaredFunction* found = Find(number);
  if (found == nullptr) {
    throw Error(
        where.Message("no function is declared as " + std::to_string(number)));
  }
  // Takes back the const that Find, a const method, put on; the objects in functions_ are not
  // const themselves.
  return *const_cast<DeclaredFunction*>(found);
}

const DeclaredFunction* Declarations::Find(uint64_t handle) const {
  // Handle 0 wraps to the largest uint64_t and fails the bound. With three functions, 3 reads
  // index 2 and 4 is out of range; an undeclared handle finds its emptied slot, which is null too.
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
  // Null here is not a fault but a sign that the call needs the full path; Call reports an unknown
  // handle with a message.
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
  // Indexed without a check: the handle must be one for which ReadPlainCall returned arguments,
  // with no Undeclare in between.
  DeclaredFunction& declared = *functions_[handle - 1];
  CallUnderWay under_way(declared);
  CallPreparedWith(declared.function, declared.signature, declared.result,
                   {arguments, declared.params.size()}, context, arena, answer);
}

void Declarations::Undeclare(const json::Value& handle,
                             const CallContext& context, std::string* answer) {
  const Place where("undeclare");
  // Functions go by integers and callbacks by names, so the JSON kind tells which table is meant.
  if (handle.is_string()) {
    context.callbacks->Forget(handle.text(), where);
    answer->assign("{\"result\": null}\n");
    return;
  }
  DeclaredFunction& declared = Declared(handle, where);
  // Resetting the slot would destroy the signature, the plans and the arena that a running call
  // still uses.
  if (declared.calls_under_way != 0) {
    throw Error(where.Message(std::to_string(handle.magnitude()) +
                              " is being called: it is given back once its "
                              "calls have returned"));
  }
  // Emptied, not erased, so that other handles keep their index: after 2 of 3 is given back, 3
  // still works and the next declaration gets 4.
  functions_[handle.magnitude() - 1].reset();
  answer->assign("{\"result\": null}\n");
}
