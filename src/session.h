#ifndef LIBCALL_SESSION_H_
#define LIBCALL_SESSION_H_

// A session: many calls in one process. Each line of the input is one
// request, a JSON object with the four values of a one-shot run; each gets
// one answer line, in order, written before the next request is served.

#include <cstddef>

#include "channel.h"
#include "containment.h"

// Request lines up to this many bytes are read; a longer one is answered
// by an error document and skipped.
inline constexpr size_t kMaxRequestLine = size_t{64} << 20;

// Serves the requests of `channels.in` until its end, answering each on
// `channels.out` (a failed request by its error document), each within its
// "timeout" member's seconds or `containment.timeout`'s (0: none; a request
// past it ends the process, its answer the error document that says so,
// through `channels.process`), libraries opened within
// `containment.readable`. Returns 0 at the end of the input, 1 with an error
// document on `channels.err` when the input cannot be read or an answer
// cannot be written. Never throws.
int RunSession(Channels& channels, const Containment& containment = {});

#endif  // LIBCALL_SESSION_H_
