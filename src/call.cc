#include "call.h"

#include <span>

#include "answer.h"
#include "arrays.h"
#include "description.h"
#include "error.h"
#include "libraries.h"
#include "request.h"
#include "utf8.h"

std::string_view NameOfAnyText(const json::Value& value, std::string_view key,
                               Arena* arena) {
  if (!value.is_string()) throw Error(std::string(key) + " must be a string");
  std::string_view text = value.text();
  bool plain = true;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Zero counts as not plain, so a text with a NUL takes the slow path and is refused there. "é"
    // (0xC3 0xA9) fails the upper bound.
    plain &= byte != 0 && byte < 0x80;
  }
  // Nothing is copied here: the view is the value's own text, which must outlive it.
  if (plain) return text;
  std::string bytes;
  if (!utf8::AppendUnescaped(text, &bytes)) {
    throw Error(std::string(key) +
                " holds a lone surrogate, which stands for no byte");
  }
  // Looked for after decoding, since an escape may have produced the NUL.
  if (bytes.find('\0') != std::string::npos) {
    throw Error(std::string(key) + " holds a NUL character");
  }
  // `bytes` ends with this function, so the result needs a copy in the arena.
  return arena->CopyText(bytes);
}

namespace {

// The call's own part, shared by Call and CallWith and made in each.
[[gnu::always_inline]] inline void MakeCall(void* function,
                                            const ResultSpec& result,
                                            std::span<const Argument> arguments,
                                            const CallContext& context,
                                            Arena* arena, std::string* answer) {
  RawResult raw = CallFunction(
      function, result, arguments, *context.stack, arena, context.prepared,
      context.callbacks != nullptr ? context.callbacks->GateForCall()
                                   : nullptr);
  // CallMade needs a request begun, and comes before any throw here: it marks the request's
  // callbacks as having reached native code, so EndRequest retires their closures instead of
  // freeing them. If CallFunction throws, the mark stays unset.
  if (context.callbacks != nullptr) {
    const std::string& fault = context.callbacks->CallMade();
    if (!fault.empty()) throw Error(fault);
  }
  WriteAnswer(raw, result, arguments, arena, answer);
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
    void* library = OpenLibrary(request.LibPath(arena), context.readable);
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
  MakeCall(function, result, arguments, context, arena, answer);
}

void CallWith(void* function, const ResultSpec& result,
              std::span<const Argument> arguments, const CallContext& context,
              Arena* arena, std::string* answer) {
  MakeCall(function, result, arguments, context, arena, answer);
}

// Of `context` only the callbacks are used here; `stack` and `prepared` are not read.
void CallPreparedWith(void* function, const PreparedSignature& signature,
                      const ResultSpec& result,
                      std::span<const Argument> arguments,
                      const CallContext& context, Arena* arena,
                      std::string* answer) {
  RawResult raw = CallPrepared(function, signature, result, arguments, arena,
                               context.callbacks != nullptr
                                   ? context.callbacks->GateForCall()
                                   : nullptr);
  if (context.callbacks != nullptr) {
    const std::string& fault = context.callbacks->CallMade();
    // After a fault, callbacks return zeros to native code, so `raw` may rest on them and is not
    // written out.
    if (!fault.empty()) throw Error(fault);
  }
  WriteAnswer(raw, result, arguments, arena, answer);
}
