#include "run.h"

#include <mutex>
#include <new>
#include <optional>

#include "call.h"
#include "cli.h"
#include "containment.h"
#include "error.h"
#include "json.h"
#include "json_reader.h"
#include "session.h"
#include "watchdog.h"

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

// One call from the four option values to the written response, within
// the containment's time limit (0: none) when `channels.process` can end
// it, its library within what the sandbox lets it read; throws Error for
// any fault.
void RunOnce(const CallOptions& options, const Containment& containment,
             Channels& channels) {
  double timeout = containment.timeout;
  char base;
  StackRoom stack(&base);
  CallContext context;
  context.stack = &stack;
  if (containment.readable) context.readable = &*containment.readable;
  Arena arena;
  OptionsRequest request(options, stack);
  std::string response;
  std::optional<Watchdog> watchdog;
  uint64_t frame = 0;
  if (timeout > 0) {
    watchdog.emplace([&channels](const Watchdog::Frame& expired) {
      channels.err.Write(ErrorDocument("the call ran past its time limit of " +
                                       SecondsText(expired.limit) + " s"));
      channels.process->End(kLimitStatus);
    });
    frame = watchdog->Begin({timeout});
  }
  Call(request, context, &arena, &response);
  std::unique_lock<std::mutex> writing;
  if (watchdog) {
    writing = std::unique_lock<std::mutex>(watchdog->writes());
    watchdog->End(frame);
  }
  Output& out = channels.out;
  if (!out.Confirm() || !out.Write(response)) {
    throw Error(CannotWrite("response", out));
  }
}

int Fail(std::string_view message, Output& err) {
  err.Write(ErrorDocument(message));
  return 1;
}

// Puts the run's containment in place; the fault that keeps the run from
// going on, or empty.
std::string Contain(const Containment& containment, Channels& channels) {
  bool any = containment.timeout > 0 || containment.limits.any() ||
             containment.sandbox.has_value();
  if (!any) return "";
  if (channels.process == nullptr) {
    return "a time limit, resource limits and a sandbox need a process of "
           "their own";
  }
  return channels.process->Contain(containment);
}

// A channel's spelling: "pipe" (`*fd` -1) or "shm:FD". False for any
// other.
bool ReadChannel(std::string_view spelling, int* fd) {
  *fd = -1;
  if (spelling == "pipe") return true;
  if (!spelling.starts_with("shm:") || spelling.size() == 4 ||
      spelling.size() > 4 + 9) {
    return false;
  }
  int number = 0;
  for (char c : spelling.substr(4)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  *fd = number;
  return true;
}

}  // namespace

int RunMain(std::span<const std::string_view> args, Channels& channels) {
  CommandLine command_line = ReadCommandLine(args);
  Containment containment;
  std::string fault;
  if (command_line.outcome == CommandLine::Outcome::kRun ||
      command_line.outcome == CommandLine::Outcome::kSession) {
    if (!ReadContainment(command_line.process, &containment, &fault)) {
      channels.err.Write(RefusalText(fault));
      return 2;
    }
    if (channels.process != nullptr) {
      channels.process->FollowHost(command_line.outcome ==
                                   CommandLine::Outcome::kSession);
    }
    fault = Contain(containment, channels);
    if (!fault.empty()) return Fail(fault, channels.err);
    if (!command_line.process.channel.empty()) {
      int fd;
      if (!ReadChannel(command_line.process.channel, &fd)) {
        channels.err.Write(
            RefusalText("argument --channel: '" +
                        std::string(command_line.process.channel) +
                        "' is no channel: pipe, or shm:FD"));
        return 2;
      }
      if (fd >= 0) {
        fault = channels.process == nullptr
                    ? "a shared channel needs a process of its own"
                    : channels.process->UseSharedChannel(fd);
        if (!fault.empty()) return Fail(fault, channels.err);
      }
    }
  }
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
      return RunSession(channels, containment);
    case CommandLine::Outcome::kRun:
      break;
  }
  channels.owed = &channels.err;
  try {
    RunOnce(command_line.options, containment, channels);
    return 0;
  } catch (const Error& e) {
    return Fail(e.message(), channels.err);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory", channels.err);
  }
}
