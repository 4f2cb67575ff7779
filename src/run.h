#ifndef LIBCALL_RUN_H_
#define LIBCALL_RUN_H_

// The run driver: from the command line to the exit status, for one call
// or for a session of many.

#include <span>
#include <string>
#include <string_view>

#include "channel.h"

// Runs what the arguments after the program name ask for and returns the
// exit status: 0 with the response (or help) on `out`, 1 with the error
// document on `err`, 2 with the usage and error lines on `err`; a session
// answers on `out` and ends with 0 at the end of its input, or 1 when its
// answers cannot be written. Never throws.
int RunMain(std::span<const std::string_view> args, Channels& channels);

#endif  // LIBCALL_RUN_H_
