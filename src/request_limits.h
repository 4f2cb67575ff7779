#ifndef LIBCALL_REQUEST_LIMITS_H_
#define LIBCALL_REQUEST_LIMITS_H_

// The time limits of a session's requests under way, one a depth (a
// request served inside a callback is one deeper), kept by a watchdog made
// for the first; past one the process ends, its answer the document that
// says so. Answers are written under the watchdog's lock, so that none
// comes after an expiry and an expiry never comes for an answered request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "batch_call.h"
#include "channel.h"
#include "json.h"
#include "watchdog.h"

class RequestLimits {
 public:
  // `channels` (which must outlive it) carry the expiry's document, and
  // their process ends; `default_timeout`: a request's seconds when it
  // gives none (0: none).
  RequestLimits(Channels& channels, double default_timeout)
      : channels_(channels), default_timeout_(default_timeout) {}

  double default_timeout() const { return default_timeout_; }
  // Whether a limit was ever begun (a watchdog runs).
  bool active() const { return watchdog_ != nullptr; }
  // The watchdog, or null while none runs.
  Watchdog* watchdog() const { return watchdog_.get(); }

  // A time limit's document names the row that the call in bulk of
  // `progress` (which must outlive this) had reached, when one was under
  // way.
  void Follow(const BatchProgress* progress) { progress_ = progress; }

  // The seconds of a request's "timeout" member (null: the session's).
  // Throws Error for one that is no time limit.
  double LimitOf(const json::Value* timeout) const;

  // The time limit of the request served at `depth` begins: `seconds` from
  // now, its expiry's document tagged as the request is. Throws Error where
  // nothing can end the process.
  void Begin(size_t depth, double seconds, bool tagged, uint64_t tag);

  // The writes held, and the time limit of the request served at `depth`
  // ended, while its answer is written. Does not throw.
  std::unique_lock<std::mutex> Answering(size_t depth);

  // Writes a line that answers no request (a callback's line, a refusal
  // between requests) between the answers; false when it cannot be
  // delivered.
  bool WriteBetweenAnswers(std::string_view line);

 private:
  Channels& channels_;
  double default_timeout_;
  std::unique_ptr<Watchdog> watchdog_;
  std::vector<uint64_t> limits_;  // By depth; 0: none.
  const BatchProgress* progress_ = nullptr;
};

#endif  // LIBCALL_REQUEST_LIMITS_H_
