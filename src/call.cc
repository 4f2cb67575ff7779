#include "call.h"

#include <span>

#include "answer.h"
#include "arrays.h"
#include "description.h"
#include "error.h"
#include "request.h"

namespace {

// libffi copies the arguments passed by value onto the stack, and larger
// structures twice (its call copies each of them first): a call whose
// copies would leave the called code too little room is refused before it
// is made, rather than crash. Small ones always fit, and cost no look at
// the stack's limit.
void RequireStackRoom(std::span<const Argument> arguments,
                      const StackRoom& stack) {
  size_t bytes = 0;
  for (const Argument& arg : arguments) {
    if (arg.kind == Argument::Kind::kValue) bytes += arg.passed_as->size;
  }
  constexpr size_t kAlwaysFits = size_t{16} << 10;
  if (bytes <= kAlwaysFits || stack.Leaves(2 * bytes)) return;
  throw Error("the arguments passed by value take " + std::to_string(bytes) +
              " bytes, which with the copies made to pass them would leave "
              "the stack too little room (its limit is " +
              std::to_string(stack.limit()) + " bytes)");
}

}  // namespace

void Call(CallRequest& request, const CallContext& context, Arena* arena,
          std::string* answer) {
  void* function;
  if (context.libraries != nullptr) {
    Libraries& libraries = *context.libraries;
    void* library = libraries.Open(request.LibPath(arena));
    function = libraries.Find(library, request.FuncName(arena));
  } else {
    void* library = OpenLibrary(request.LibPath(arena));
    function = FindFunction(library, request.FuncName(arena));
  }
  CountBudget budget;
  ResultSpec result =
      context.results != nullptr
          ? context.results->Decode(request.ReturnType(arena), &budget, arena,
                                    context.shapes)
          : DecodeResultSpec(request.ReturnType(arena), kReturnType,
                             context.dialect, &budget, arena, context.shapes);
  std::span<Argument> arguments =
      ConvertParams(request.Params(arena), context.dialect, &budget, arena,
                    context.callbacks, context.shapes);
  RequireStackRoom(arguments, *context.stack);
  if (context.callbacks != nullptr) context.callbacks->HandOver();
  RawResult raw =
      CallFunction(function, result, arguments, arena, context.prepared);
  if (context.callbacks != nullptr && !context.callbacks->fault().empty()) {
    throw Error(context.callbacks->fault());
  }
  WriteAnswer(raw, result, arguments, arena, answer);
}
