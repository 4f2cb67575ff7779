/*
 * Tracks the callback exchanges that wait for a return, and lets two threads pass a line across
 * without missing each other. An UnderWay lists its exchange while it lives; Answered picks the
 * one a return belongs to, and Hand delivers the result and marks it answered, which hides it from
 * later lookups. Each wait compares a counter, under taken_mutex_, with a value read before the
 * other side is let go on.
 */
#include "exchanges.h"

#include <algorithm>

#include "error.h"
#include "request_members.h"
#include "types.h"

Exchanges::UnderWay::UnderWay(Exchanges* exchanges, Waiting* waiting)
    : exchanges_(exchanges), waiting_(waiting) {
  exchanges_->waiting_.push_back(waiting_);
}

Exchanges::UnderWay::~UnderWay() {
  auto& all = exchanges_->waiting_;
  // Found by address, not popped, so exchanges may end in any order; the entry must still be
  // listed, since erasing end() is undefined.
  all.erase(std::find(all.begin(), all.end(), waiting_));
}

Exchanges::Waiting* Exchanges::SentFrom(const HostLine& message) {
  if (message.kind != HostLine::Kind::kRequest ||
      !message.message.is_object()) {
    return nullptr;
  }
  const json::Value* in = message.message.Find("in");
  if (!IsId(in) || in->magnitude() == 0) return nullptr;
  for (Waiting* waiting : waiting_) {
    if (waiting->id == in->magnitude() && !waiting->answered) return waiting;
  }
  return nullptr;
}

Exchanges::Waiting* Exchanges::Answered(const json::Value* id,
                                        std::string* fault) {
  if (id == nullptr) {
    // Newest first: with 3 and 5 listed and 5 already answered, a return without an id goes to 3.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
      if (!(*it)->answered) return *it;
    }
    *fault = "return: every callback that waits has its return";
    return nullptr;
  }
  if (IsId(id)) {
    for (Waiting* waiting : waiting_) {
      if (waiting->id == id->magnitude() && !waiting->answered) {
        return waiting;
      }
    }
  }
  *fault = "return: no callback waits with the id " + TextForMessage(*id);
  return nullptr;
}

void Exchanges::Hand(Waiting* waiting, const ReturnLine& line) {
  if (line.error != nullptr) {
    waiting->fault->assign(line.error->text());
  } else {
    try {
      (*waiting->accept)(*line.value);
    } catch (const Error& e) {
      *waiting->fault = e.message();
    }
  }
  // Reached after a failed conversion too, so a second return cannot match this exchange.
  waiting->answered = true;
}

void Exchanges::NoteLineTaken() {
  if (!handing_over_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(taken_mutex_);
    ++exchange_lines_;
  }
  line_taken_.notify_all();
}

void Exchanges::TakeLine() {
  {
    std::lock_guard<std::mutex> lock(taken_mutex_);
    ++lines_taken_;
  }
  line_taken_.notify_all();
}

void Exchanges::WaitForAnExchangeToTake(Gate& gate) {
  uint64_t taken;
  {
    std::lock_guard<std::mutex> lock(taken_mutex_);
    taken = exchange_lines_;
    // Must be set before the gate opens: NoteLineTaken counts nothing while it is false, and the
    // wait below would miss that line.
    handing_over_.store(true, std::memory_order_release);
  }
  size_t level = gate.Open();
  {
    std::unique_lock<std::mutex> lock(taken_mutex_);
    line_taken_.wait(lock, [&] { return exchange_lines_ != taken; });
    handing_over_.store(false, std::memory_order_release);
  }
  gate.Return(level);
}

void Exchanges::WaitForTheSessionToTake(Gate& gate,
                                        const std::function<void()>& wake) {
  uint64_t taken;
  {
    std::lock_guard<std::mutex> lock(taken_mutex_);
    // Read before wake(), so that a line taken at once still ends the wait.
    taken = lines_taken_;
  }
  wake();
  gate.Leave();
  {
    std::unique_lock<std::mutex> lock(taken_mutex_);
    line_taken_.wait(lock, [&] { return lines_taken_ != taken; });
  }
  gate.Enter();
}
