#include "run.h"

#include <new>

#include "answer.h"
#include "cli.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "native_call.h"
#include "request.h"
#include "session.h"

namespace {

// One call from the four option values to the written response; throws
// Error for any fault, in the contract's order: the library, the function,
// the return descriptor, the parameters.
void RunOnce(const CallOptions& options, Output& out) {
  void* library = OpenLibrary(options.lib_path);
  void* function = FindFunction(library, options.func_name);
  json::Arena arena;
  json::Reader reader;
  CountBudget budget;
  // The empty text is void, as the empty string is in a session.
  ResultSpec result = DecodeResultSpec(
      options.return_type.empty()
          ? json::Value::String("")
          : reader.Parse(options.return_type, "return_type", &arena),
      kReturnType, &budget, &arena);
  json::Value params_data = reader.Parse(options.params, "params", &arena);
  std::span<Argument> arguments = ConvertParams(params_data, &budget, &arena);
  RawResult raw = CallFunction(function, result, arguments, &arena);
  std::string response = Answer(raw, result, params_data, arguments, &arena);
  if (!out.Confirm() || !out.Write(response)) {
    throw Error(CannotWrite("response", out));
  }
}

int Fail(std::string_view message, Output& err) {
  err.Write(ErrorDocument(message));
  return 1;
}

}  // namespace

std::string ErrorDocument(std::string_view message) {
  std::string document = "{\"error\": ";
  json::AppendText(json::Value::String(message), &document);
  document.append("}\n");
  return document;
}

int RunMain(std::span<const std::string_view> args, Channels& channels) {
  CommandLine command_line = ReadCommandLine(args);
  switch (command_line.outcome) {
    case CommandLine::Outcome::kRefused:
      channels.err.Write(command_line.text);
      return 2;
    case CommandLine::Outcome::kHelp:
      if (!channels.out.Write(command_line.text)) {
        return Fail(CannotWrite("help", channels.out), channels.err);
      }
      return 0;
    case CommandLine::Outcome::kSession:
      return RunSession(channels);
    case CommandLine::Outcome::kRun:
      break;
  }
  channels.owed = &channels.err;
  try {
    RunOnce(command_line.options, channels.out);
    return 0;
  } catch (const Error& e) {
    return Fail(e.message(), channels.err);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory", channels.err);
  }
}
