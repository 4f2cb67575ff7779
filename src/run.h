#ifndef LIBCALL_RUN_H_
#define LIBCALL_RUN_H_

// The run driver: from the command line to the exit status, for one call
// or for a session of many.

#include <span>
#include <string>
#include <string_view>

#include "channel.h"

// What the driver reads and writes.
struct Channels {
  Output& out;  // Responses, help, and a session's answers.
  Output& err;  // Error documents of a one-shot run, usage lines.
  Input& in;    // A session's requests.
  // Set by the driver while called code may run before an answer is
  // written: where that answer goes. An exit by the called code then
  // answers there with an error document (the program's exit watch reads
  // it); null between a session's requests.
  Output* owed = nullptr;
  // Ends the process with status 1 and the error document for `message` on
  // `err`, where no answer can be given and the driver cannot return (a
  // callback of a session whose host went away). Given by the program.
  void (*abandon)(std::string_view message) = nullptr;
};

// The error document for `message`: {"error": MESSAGE} and a line feed.
// Throws std::bad_alloc only.
std::string ErrorDocument(std::string_view message);

// Runs what the arguments after the program name ask for and returns the
// exit status: 0 with the response (or help) on `out`, 1 with the error
// document on `err`, 2 with the usage and error lines on `err`; a session
// answers on `out` and ends with 0 at the end of its input, or 1 when its
// answers cannot be written. Never throws.
int RunMain(std::span<const std::string_view> args, Channels& channels);

#endif  // LIBCALL_RUN_H_
