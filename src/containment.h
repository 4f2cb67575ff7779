#ifndef LIBCALL_CONTAINMENT_H_
#define LIBCALL_CONTAINMENT_H_

// How a run is contained, as its command line asks: a time limit on each
// call (a session's request), resource limits, and a sandbox policy for the
// called code. Read here; what concerns the whole process is done by the
// program (ProcessControl), so that the drivers stay free of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

// setrlimit's limits, each set only when given.
struct ResourceLimits {
  std::optional<uint64_t> memory;  // Bytes of address space.
  std::optional<uint64_t> cpu;     // Seconds of processor time.
  std::optional<uint64_t> files;   // Open descriptors.
  std::optional<uint64_t> fsize;   // Bytes a file may grow to.
  std::optional<uint64_t> core;    // Bytes of a core dump.
  bool any() const { return memory || cpu || files || fsize || core; }
};

// What the called code may reach, for the process's life.
struct SandboxPolicy {
  bool network = false;         // Internet sockets at all.
  bool read_everything = true;  // Else the paths of `read` alone (and what
                                // is below them).
  std::vector<std::string> read;
  std::vector<std::string> write;  // Paths it may create and write below.
  bool exec = false;               // Start programs.
  bool fork = false;               // Make processes (threads stay allowed).
};

struct Containment {
  double timeout = 0;  // Seconds a call may take; 0: no limit.
  ResourceLimits limits;
  std::optional<SandboxPolicy> sandbox;
  // Where the sandbox lets the code read, its paths resolved, when it does
  // not let it read everything: where libraries may be opened.
  std::optional<std::vector<std::string>> readable;
};

// Reads the containment options' values into `out`. False, with the
// refusal's error line ("argument --timeout: ...") in `fault`, for a value
// that is none. Throws std::bad_alloc only.
bool ReadContainment(const ProcessOptions& options, Containment* out,
                     std::string* fault);

// A time limit's seconds: a positive number (a decimal, as JSON writes
// one) of at most a year. False for anything else. Does not throw.
bool ReadSeconds(std::string_view text, double* seconds);

// The seconds as a message names them: "2", "0.5". Throws std::bad_alloc
// only.
std::string SecondsText(double seconds);

// What only the program does to its process: given by it in Channels
// (null in tests and fuzzers, where containment is refused).
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Sets the limits and the sandbox of `containment` for the process's
  // life, before anything is loaded; the message of what cannot be
  // enforced here (nothing is then loaded), or empty.
  virtual std::string Contain(const Containment& containment) = 0;
  // Has the process end when the host that started it ends, however it
  // ends: a session's host (which may have started it from a thread that
  // ends sooner), or else a one-shot run's. Does not throw.
  virtual void FollowHost(bool session) = 0;
  // Has a session's requests and answers go through the shared memory of
  // descriptor `fd` (shared_channel.h), laid out by the host; the fault
  // (nothing changed then), or empty.
  virtual std::string UseSharedChannel(int fd) = 0;
  // Ends the process at once with `status`, flushing nothing.
  [[noreturn]] virtual void End(int status) = 0;
};

// The status of a process that a limit ended (a call's time, the CPU's or
// a file's size), with an error document saying which.
inline constexpr int kLimitStatus = 3;

#endif  // LIBCALL_CONTAINMENT_H_
