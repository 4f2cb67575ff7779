#include "request_limits.h"

#include <string>

#include "containment.h"
#include "error.h"
#include "request_members.h"
#include "types.h"

bool RequestLimits::WriteBetweenAnswers(std::string_view line) {
  if (watchdog_ == nullptr) return channels_.out.Write(line);
  std::lock_guard<std::mutex> writing(watchdog_->writes());
  return channels_.out.Write(line);
}

double RequestLimits::LimitOf(const json::Value* timeout) const {
  if (timeout == nullptr) return default_timeout_;
  double seconds;
  std::string text = timeout->kind() == json::Value::Kind::kInteger ||
                             timeout->kind() == json::Value::Kind::kDouble
                         ? TextForm(*timeout)
                         : "";
  if (!ReadSeconds(text, &seconds)) {
    throw Error(kRequest.Message(
        "timeout is a positive number of seconds, at most a year"));
  }
  return seconds;
}

void RequestLimits::Begin(size_t depth, double seconds, bool tagged,
                          uint64_t tag) {
  if (channels_.process == nullptr) {
    throw Error("a time limit needs a process of its own");
  }
  if (watchdog_ == nullptr) {
    watchdog_ = std::make_unique<Watchdog>([this](const Watchdog::Frame& f) {
      std::string message =
          "the call ran past its time limit of " + SecondsText(f.limit) + " s";
      uint64_t rows = progress_ != nullptr ? progress_->rows->load() : 0;
      if (rows != 0) {
        message += " (at row " + std::to_string(progress_->row->load() + 1) +
                   " of " + std::to_string(rows) + ")";
      }
      std::string document = ErrorDocument(message);
      if (f.tagged) InsertTag(f.tag, &document);
      channels_.out.Write(document);
      channels_.process->End(kLimitStatus);
    });
  }
  if (limits_.size() <= depth) limits_.resize(depth + 1, 0);
  if (limits_[depth] != 0) watchdog_->End(limits_[depth]);
  limits_[depth] = watchdog_->Begin({seconds, tagged, tag});
}

std::unique_lock<std::mutex> RequestLimits::Answering(size_t depth) {
  if (watchdog_ == nullptr) return {};
  std::unique_lock<std::mutex> writing(watchdog_->writes());
  if (depth < limits_.size() && limits_[depth] != 0) {
    watchdog_->End(limits_[depth]);
    limits_[depth] = 0;
  }
  return writing;
}
