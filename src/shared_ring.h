#ifndef LIBCALL_SHARED_RING_H_
#define LIBCALL_SHARED_RING_H_

// One direction of a session's shared-memory channel: a byte stream
// through memory shared with the host, in place of a pipe. The producer
// copies bytes in and moves the head, the consumer copies them out and
// moves the tail; a side that finds nothing to do spins a moment for the
// other, then sleeps on the kernel's wait primitive (a futex on Linux),
// rung by the other only while it sleeps. The host writes into one ring
// and reads from the other by the same rules (doc/ describes the layout).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// The ring's control block, as it lies in shared memory: each word that one
// side writes on a cache line of its own, so that the sides do not slow
// each other. 256 bytes.
struct RingControl {
  alignas(64) std::atomic<uint64_t> head;  // Bytes ever written.
  alignas(64) std::atomic<uint64_t> tail;  // Bytes ever read.
  // Rung for the consumer: moved, and woken, when it sleeps (`asleep`).
  alignas(64) std::atomic<uint32_t> data_bell;
  std::atomic<uint32_t> consumer_asleep;
  // Rung for the producer, the same way.
  alignas(64) std::atomic<uint32_t> room_bell;
  std::atomic<uint32_t> producer_asleep;
};
static_assert(sizeof(RingControl) == 256);
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `*word` holds `expected`, for at most `timeout_ms`, or until
// rung (a word shared between processes); may return sooner. Does not
// throw.
void SleepOn(std::atomic<uint32_t>* word, uint32_t expected, int timeout_ms);

// Wakes every side sleeping on `*word`. Does not throw.
void Ring(std::atomic<uint32_t>* word);

// A side's view of a ring: its control block and its `capacity` bytes of
// data (a power of two), neither owned.
class SharedRing {
 public:
  // Whether the other side is still there to wait for: asked each time a
  // sleep ends without work. Must not throw.
  using Alive = std::function<bool()>;

  SharedRing(RingControl* control, char* data, uint64_t capacity, Alive alive)
      : control_(control),
        data_(data),
        capacity_(capacity),
        alive_(std::move(alive)) {}

  enum class Outcome {
    kDone,    // Something was read or written.
    kEnded,   // The other side has gone: nothing more will come or go.
    kBroken,  // The other side wrote a head or a tail no ring can have.
  };

  // The consumer's side: copies what has been written, at most `size`
  // bytes, into `buffer`, waiting for some when there is none; `*count`
  // is how many.
  Outcome Read(char* buffer, size_t size, size_t* count);

  // Whether Read would not wait; with `wait`, returns once it would not
  // (the other side has gone: Read tells it), or false once Interrupt was
  // called. Does not throw.
  bool Readable(bool wait);

  // Ends a Readable that waits (from another thread). Does not throw.
  void Interrupt();

  // The producer's side: copies all of `bytes`, waiting for room when the
  // ring is full.
  Outcome Write(const char* bytes, size_t size);

 private:
  // What has been written and not read, or -1 for a ring the other side
  // broke.
  int64_t Pending(uint64_t head, uint64_t tail) const;
  enum class Waited { kReady, kInterrupted, kGone };
  // Waits, spinning and then asleep on `bell`, until `ready()` holds, the
  // other side has gone or an interrupt came (when `interruptible`).
  Waited WaitFor(std::atomic<uint32_t>* bell, std::atomic<uint32_t>* asleep,
                 const std::function<bool()>& ready, bool interruptible);
  // Rings `bell` when the other side sleeps on it (a full fence first:
  // the other side sets its flag, then looks again).
  void RingIfAsleep(std::atomic<uint32_t>* bell, std::atomic<uint32_t>* asleep);

  RingControl* control_;
  char* data_;
  uint64_t capacity_;
  Alive alive_;
  std::atomic<bool> interrupted_{false};
};

#endif  // LIBCALL_SHARED_RING_H_
