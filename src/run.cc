#include "run.h"

#include <new>

#include "cli.h"
#include "error.h"
#include "json.h"
#include "native_call.h"
#include "out_params.h"

namespace {

// Every step between the command line and the written response; throws
// Error for any fault.
void Call(const CallOptions& options, Output& out) {
  void* library = OpenLibrary(options.lib_path);
  void* function = FindFunction(library, options.func_name);
  json::Arena arena;
  ResultSpec result_spec = DecodeResultSpec(options.return_type, &arena);
  json::Value params_data;
  std::vector<Argument> converted_params =
      ConvertParams(options.params, &arena, &params_data);
  RawResult raw = CallFunction(function, result_spec, converted_params, &arena);
  json::Value final_result = ReadResult(raw, result_spec, &arena);
  json::Value out_params = BuildReport(params_data, converted_params, &arena);

  // The whole text is built before any of it is written.
  std::string response = "{\"result\": ";
  json::AppendText(final_result, &response);
  if (!out_params.array().empty()) {
    response.append(", \"out_params\": ");
    json::AppendText(out_params, &response);
  }
  response.append("}\n");
  if (!out.Write(response)) {
    std::string message = "cannot write the response to standard output";
    if (!out.failure().empty()) message.append(": ").append(out.failure());
    throw Error(message);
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

int RunMain(std::span<const std::string_view> args, Output& out, Output& err) {
  CommandLine command_line = ReadCommandLine(args);
  switch (command_line.outcome) {
    case CommandLine::Outcome::kRefused:
      err.Write(command_line.text);
      return 2;
    case CommandLine::Outcome::kHelp:
      if (!out.Write(command_line.text)) {
        return Fail("cannot write the help to standard output", err);
      }
      return 0;
    case CommandLine::Outcome::kRun:
      break;
  }
  try {
    Call(command_line.options, out);
    return 0;
  } catch (const Error& e) {
    return Fail(e.message(), err);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory", err);
  }
}
