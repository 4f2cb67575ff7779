#include "call.h"

#include <span>

#include "answer.h"
#include "arrays.h"
#include "description.h"
#include "error.h"
#include "request.h"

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
  RawResult raw = CallFunction(function, result, arguments, *context.stack,
                               arena, context.prepared);
  if (context.callbacks != nullptr) {
    const std::string& fault = context.callbacks->CallMade();
    if (!fault.empty()) throw Error(fault);
  }
  WriteAnswer(raw, result, arguments, arena, answer);
}
