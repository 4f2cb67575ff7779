#ifndef LIBCALL_SANDBOX_H_
#define LIBCALL_SANDBOX_H_

// The sandbox of a run's called code, put on the whole process by the
// kernel's own means and never taken off: on Linux, Landlock for the files
// it may read and write and seccomp filters (through libseccomp) for
// programs, processes, sockets, signals and tracing; on Apple's platforms,
// a sandbox profile. Only the program applies it.

#include <string>

#include "containment.h"

// Applies `policy` to the process for the rest of its life. The message
// naming what this system cannot enforce ("the sandbox cannot restrict
// writes here: Landlock is not available"), in which case nothing of the
// policy is in force; else empty. Throws std::bad_alloc only.
std::string ApplySandbox(const SandboxPolicy& policy);

#endif  // LIBCALL_SANDBOX_H_
