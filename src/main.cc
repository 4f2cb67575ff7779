// The program's entry point: everything that concerns the whole process
// (descriptors, buffering, signals, how the process may end) is settled
// here, so that the run driver stays free of it.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#if defined(__APPLE__)
#include <pthread.h>
#endif
#include <stdlib.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "descriptors.h"
#include "forks.h"
#include "process_control.h"
#include "run.h"

namespace {

// The driver's channels, for the exit watch.
Channels* channels = nullptr;

// Set when the driver has returned: the process then ends as it said.
bool run_finished = false;

// The length of an argument, counted by a loop: binding strlen would cost
// every run more than the counting. (GCC would make the loop a call of
// strlen again.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
size_t
Length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// An ending before the driver returns goes through `exit` called by the
// library's code (its initialisation, the function, what they trigger):
// that is not an outcome of the run, so it becomes an error document, on
// the channel where the answer being made was to go, and status 1.
void EndedByCalledCode(const std::string& status_text) {
  std::string message = "the called code ended the process";
  message.append(status_text).append(" before the response was written");
  Output* where = channels->owed != nullptr ? channels->owed : &channels->err;
  std::string document = ErrorDocument(message);
  // A session's answer carries its request's tag.
  if (where == channels->owed && channels->owed_tagged) {
    InsertTag(channels->owed_tag, &document);
  }
  where->Write(document);
  _exit(1);
}

void WatchForEarlyExit() {
#if defined(__GLIBC__)
  // glibc tells the handler the status that `exit` was given.
  on_exit(
      [](int status, void*) {
        if (!run_finished && ProcessId() == StartedProcess()) {
          EndedByCalledCode(" with status " + std::to_string(status));
        }
      },
      nullptr);
#else
  std::atexit([] {
    if (!run_finished && ProcessId() == StartedProcess()) EndedByCalledCode("");
  });
#endif
}

// Whether this is the thread that `main` runs on; asked only where the
// process ends abnormally.
bool OnMainThread() {
#if defined(__linux__)
  return static_cast<pid_t>(syscall(SYS_gettid)) == StartedProcess();
#elif defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  return true;
#endif
}

// Who ends the process, settled once: the driver returning its status, or
// a thread that abandons the run. A callback called on a thread of the
// library's own may abandon as the driver returns; whichever comes second
// waits for the first to end the process, so that the status and what
// standard error holds always agree.
enum class Ending { kNotYet, kDriverReturned, kAbandoned };
std::atomic<Ending> ending{Ending::kNotYet};

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// Where the driver can neither answer nor return (a session's callback
// whose host went away): the error document, and status 1 at once; exit
// handlers would only run more of the called code.
[[noreturn]] void Abandon(std::string_view message) {
  // A forked child's callback has no host to tell.
  EndIfForkedChild();
  Ending before = Ending::kNotYet;
  if (!ending.compare_exchange_strong(before, Ending::kAbandoned) &&
      // An exit handler that calls a callback after the driver returned
      // runs on the thread that returned, which waits for nobody.
      !(before == Ending::kDriverReturned && OnMainThread())) {
    WaitForTheEnd();
  }
  // Also at exit, when the driver's channels are gone.
  DescriptorOutput(STDERR_FILENO, true).Write(ErrorDocument(message));
  _exit(1);
}

// After an error document, the library's exit-time code (its atexit
// handlers and destructors) could still print a document of its own after
// ours; a host takes the last one, so that output is dropped.
void DiscardLaterOutput() {
  std::fflush(nullptr);
  PointAtNothing({STDOUT_FILENO, STDERR_FILENO});
}

}  // namespace

int main(int argc, char** argv) {
  int response_fd = SetAsideStandardOutput();
  DescriptorOutput out(response_fd, false);
  out.RememberIdentity();
  DescriptorOutput err(STDERR_FILENO, true);
  RequestInput in(response_fd);
  Channels process_channels{out, err, in};
  process_channels.abandon = Abandon;
  ProgramControl control(&process_channels, response_fd, STDERR_FILENO);
  control.WhenShared(
      [&](Input* from, Output* to) {
        in.Divert(from);
        out.Divert(to);
      },
      [&in] { return in.HostThere(); });
  process_channels.process = &control;
  channels = &process_channels;
  NoteStartedProcess();
  WatchForEarlyExit();
  // The arguments as views: on the stack when they are few, as they are
  // for a call (this spares an allocation at start-up).
  std::string_view few[16];
  std::vector<std::string_view> many;
  std::span<std::string_view> args(few, argc > 0 ? argc - 1 : 0);
  if (args.size() > std::size(few)) {
    many.resize(args.size());
    args = many;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    args[i] = std::string_view(argv[i + 1], Length(argv[i + 1]));
  }
  int status = RunMain(args, process_channels);
  if (ending.exchange(Ending::kDriverReturned) == Ending::kAbandoned) {
    WaitForTheEnd();
  }
  run_finished = true;
  // Code that runs at exit finds no way to the host's standard output.
  out.Close();
  in.Close();
  if (status == 1) DiscardLaterOutput();
  return status;
}
