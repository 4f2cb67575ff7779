#include "shared_ring.h"

#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#elif defined(__APPLE__)
#include <unistd.h>
// The system's own wait on an address, which its C++ library's atomic
// waits are made of.
extern "C" int __ulock_wait(uint32_t operation, void* address, uint64_t value,
                            uint32_t timeout_us);
extern "C" int __ulock_wake(uint32_t operation, void* address,
                            uint64_t wake_value);
#else
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// How long a side spins for the other before it sleeps: a host that asks
// again within it is served without a wake-up (which costs tens of
// microseconds), and an idle session sleeps after it.
constexpr auto kSpin = std::chrono::microseconds(100);

// How long a sleep lasts before the other side is looked for.
constexpr int kSleepMs = 50;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void SleepOn(std::atomic<uint32_t>* word, uint32_t expected, int timeout_ms) {
#if defined(__linux__)
  struct timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected,
          &timeout, nullptr, 0);
#elif defined(__APPLE__)
  constexpr uint32_t kCompareAndWaitShared = 3;
  __ulock_wait(kCompareAndWaitShared, word, expected,
               static_cast<uint32_t>(timeout_ms) * 1000);
#else
  if (word->load() == expected) usleep(1000);
#endif
}

void Ring(std::atomic<uint32_t>* word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT32_MAX,
          nullptr, nullptr, 0);
#elif defined(__APPLE__)
  constexpr uint32_t kCompareAndWaitShared = 3;
  constexpr uint32_t kWakeAll = 0x100;
  __ulock_wake(kCompareAndWaitShared | kWakeAll, word, 0);
#else
  (void)word;
#endif
}

int64_t SharedRing::Pending(uint64_t head, uint64_t tail) const {
  uint64_t pending = head - tail;
  return pending > capacity_ ? -1 : static_cast<int64_t>(pending);
}

void SharedRing::RingIfAsleep(std::atomic<uint32_t>* bell,
                              std::atomic<uint32_t>* asleep) {
  // Pairs with the fence of a side that goes to sleep: either it sees what
  // was just done, or this sees it asleep.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (asleep->load(std::memory_order_relaxed) != 0) {
    bell->fetch_add(1, std::memory_order_relaxed);
    Ring(bell);
  }
}

SharedRing::Waited SharedRing::WaitFor(std::atomic<uint32_t>* bell,
                                       std::atomic<uint32_t>* asleep,
                                       const std::function<bool()>& ready,
                                       bool interruptible) {
  auto interrupted = [&] {
    return interruptible && interrupted_.exchange(false);
  };
  auto spin_until = std::chrono::steady_clock::now() + kSpin;
  for (int turn = 0;; ++turn) {
    if (ready()) return Waited::kReady;
    if (interrupted()) return Waited::kInterrupted;
    if ((turn & 63) == 63 && std::chrono::steady_clock::now() > spin_until) {
      break;
    }
    Pause();
  }
  for (;;) {
    uint32_t rung = bell->load(std::memory_order_relaxed);
    asleep->store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool done = ready();
    bool stopped = !done && interrupted();
    if (!done && !stopped && !alive_()) {
      asleep->store(0, std::memory_order_relaxed);
      return Waited::kGone;
    }
    if (!done && !stopped) SleepOn(bell, rung, kSleepMs);
    asleep->store(0, std::memory_order_relaxed);
    if (done || ready()) return Waited::kReady;
    if (stopped || interrupted()) return Waited::kInterrupted;
    // Woken by no work: the other side may have gone (or closed, and rung).
    if (!alive_()) return Waited::kGone;
  }
}

SharedRing::Outcome SharedRing::Read(char* buffer, size_t size, size_t* count) {
  *count = 0;
  uint64_t tail = control_->tail.load(std::memory_order_relaxed);
  int64_t pending = 0;
  bool broken = false;
  auto ready = [&] {
    pending = Pending(control_->head.load(std::memory_order_acquire), tail);
    broken = pending < 0;
    return pending != 0;
  };
  if (!ready() && WaitFor(&control_->data_bell, &control_->consumer_asleep,
                          ready, false) != Waited::kReady) {
    return Outcome::kEnded;
  }
  if (broken) return Outcome::kBroken;
  size_t take =
      static_cast<size_t>(pending) < size ? static_cast<size_t>(pending) : size;
  size_t at = static_cast<size_t>(tail & (capacity_ - 1));
  size_t first = take < capacity_ - at ? take : capacity_ - at;
  std::memcpy(buffer, data_ + at, first);
  // Only a piece that runs past the ring's end wraps to its start.
  if (take > first) std::memcpy(buffer + first, data_, take - first);
  control_->tail.store(tail + take, std::memory_order_release);
  RingIfAsleep(&control_->room_bell, &control_->producer_asleep);
  *count = take;
  return Outcome::kDone;
}

bool SharedRing::Readable(bool wait) {
  uint64_t tail = control_->tail.load(std::memory_order_relaxed);
  auto ready = [&] {
    return Pending(control_->head.load(std::memory_order_acquire), tail) != 0;
  };
  // With the other side gone, Read would not wait: it tells the end.
  if (ready() || !alive_()) return true;
  if (!wait) return false;
  // Gone, Read would not wait: it tells the end.
  return WaitFor(&control_->data_bell, &control_->consumer_asleep, ready,
                 true) != Waited::kInterrupted;
}

void SharedRing::Interrupt() {
  interrupted_.store(true);
  control_->data_bell.fetch_add(1, std::memory_order_relaxed);
  Ring(&control_->data_bell);
}

SharedRing::Outcome SharedRing::Write(const char* bytes, size_t size) {
  uint64_t head = control_->head.load(std::memory_order_relaxed);
  while (size > 0) {
    int64_t pending = 0;
    auto room = [&] {
      pending = Pending(head, control_->tail.load(std::memory_order_acquire));
      return pending < 0 || static_cast<uint64_t>(pending) < capacity_;
    };
    if (!room() && WaitFor(&control_->room_bell, &control_->producer_asleep,
                           room, false) != Waited::kReady) {
      return Outcome::kEnded;
    }
    if (pending < 0) return Outcome::kBroken;
    size_t free_bytes = static_cast<size_t>(capacity_ - pending);
    size_t put = size < free_bytes ? size : free_bytes;
    size_t at = static_cast<size_t>(head & (capacity_ - 1));
    size_t first = put < capacity_ - at ? put : capacity_ - at;
    std::memcpy(data_ + at, bytes, first);
    if (put > first) std::memcpy(data_, bytes + first, put - first);
    head += put;
    control_->head.store(head, std::memory_order_release);
    RingIfAsleep(&control_->data_bell, &control_->consumer_asleep);
    bytes += put;
    size -= put;
  }
  return Outcome::kDone;
}
