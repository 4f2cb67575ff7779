#include "run.h"

#include <new>

#include "call.h"
#include "cli.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "session.h"

namespace {

// The four option values as a call's request: the names as they are, the
// JSON texts read when the call reaches them (the empty return text is
// void, as the empty string is in a session).
class OptionsRequest : public CallRequest {
 public:
  OptionsRequest(const CallOptions& options, const StackRoom& stack)
      : options_(options) {
    reader_.set_stack(&stack);
  }
  std::string_view LibPath(Arena*) override { return options_.lib_path; }
  std::string_view FuncName(Arena*) override { return options_.func_name; }
  json::Value ReturnType(Arena* arena) override {
    if (options_.return_type.empty()) return json::Value::String("");
    return reader_.Parse(options_.return_type, "return_type", arena);
  }
  json::Value Params(Arena* arena) override {
    return reader_.Parse(options_.params, "params", arena);
  }

 private:
  const CallOptions& options_;
  json::Reader reader_;
};

// One call from the four option values to the written response; throws
// Error for any fault.
void RunOnce(const CallOptions& options, Output& out) {
  char base;
  StackRoom stack(&base);
  CallContext context;
  context.stack = &stack;
  Arena arena;
  OptionsRequest request(options, stack);
  std::string response;
  Call(request, context, &arena, &response);
  if (!out.Confirm() || !out.Write(response)) {
    throw Error(CannotWrite("response", out));
  }
}

int Fail(std::string_view message, Output& err) {
  err.Write(ErrorDocument(message));
  return 1;
}

}  // namespace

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
