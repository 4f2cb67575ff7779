#ifndef LIBCALL_SHARED_CHANNEL_H_
#define LIBCALL_SHARED_CHANNEL_H_

// A session's channel through memory shared with its host, in place of the
// pipes: a region the host makes and lays out (a header, a ring for the
// requests, a ring for the answers and the callback lines, and room for
// session memory) and hands over as a descriptor. The lines in the rings
// are the pipes' lines; the pipes stay the process's life line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "channel.h"
#include "shared_ring.h"

// The region's header, at its start, as the host writes it (libcall writes
// `program_address` and `state`). Offsets are from the region's start.
struct SharedHeader {
  char magic[8];               // "libcall1".
  uint32_t version;            // 1.
  uint32_t header_size;        // sizeof(SharedHeader), 4096.
  uint64_t size;               // The region's bytes.
  uint64_t requests;           // The requests' ring: its control block,
  uint64_t requests_capacity;  // and its bytes (a power of two) after it.
  uint64_t answers;            // The answers' ring, the same way.
  uint64_t answers_capacity;
  uint64_t memory;           // Room for session memory (0: none), 4096-aligned,
  uint64_t memory_size;      // of this many bytes.
  uint64_t program_address;  // Where the region lies in libcall.
  std::atomic<uint32_t> state;  // kSetUp, kServing or kClosed.
  uint32_t reserved;
  // Written by libcall: the row a call in bulk has reached and its rows (0:
  // none under way), which a host reads once the process has crashed.
  std::atomic<uint64_t> batch_row;
  std::atomic<uint64_t> batch_rows;
  char padding[4096 - 104];
};
static_assert(sizeof(SharedHeader) == 4096);

inline constexpr uint32_t kSharedVersion = 1;
inline constexpr uint32_t kSetUp = 0;    // As the host leaves it.
inline constexpr uint32_t kServing = 1;  // libcall serves the rings.
inline constexpr uint32_t kClosed = 2;   // The host has ended the session.

// The rings of a region, as a session's input and output.
class SharedChannel {
 public:
  // Whether the host is still there (asked when a wait for it has slept
  // long): besides, the host ends the session by setting kClosed.
  using HostThere = std::function<bool()>;

  // Over the region of `size` bytes at `base`, which must outlive it.
  // Throws Error naming what is wrong with the header the host wrote.
  SharedChannel(void* base, size_t size, HostThere host_there);

  // Requests: a line at a time as from a pipe; the end once the host has
  // closed (what it wrote before is read first) or gone.
  Input& in() { return in_; }
  // Answers and callback lines.
  Output& out() { return out_; }

  // The header's words of a call in bulk's progress.
  std::atomic<uint64_t>* batch_words() { return &header_->batch_row; }

  // The room for session memory, or null; `memory_size()` bytes.
  char* memory() const { return memory_; }
  uint64_t memory_size() const { return memory_size_; }

 private:
  class RingInput : public Input {
   public:
    RingInput(RingControl* control, char* data, uint64_t capacity,
              SharedRing::Alive alive)
        : ring_(control, data, capacity, std::move(alive)) {}
    ssize_t Read(char* buffer, size_t size) override;
    bool Readable(bool wait) override { return ring_.Readable(wait); }
    void Wake() override { ring_.Interrupt(); }
    std::string_view name() const override { return "the requests' ring"; }
    std::string_view failure() const override { return failure_; }

   private:
    SharedRing ring_;
    std::string_view failure_;
  };

  class RingOutput : public Output {
   public:
    RingOutput(RingControl* control, char* data, uint64_t capacity,
               SharedRing::Alive alive)
        : ring_(control, data, capacity, std::move(alive)) {}
    bool Write(std::string_view text) override;
    std::string_view failure() const override { return failure_; }
    std::string_view name() const override { return "the answers' ring"; }

   private:
    SharedRing ring_;
    std::string_view failure_;
  };

  SharedHeader* header_;
  RingInput in_;
  RingOutput out_;
  char* memory_ = nullptr;
  uint64_t memory_size_ = 0;
};

#endif  // LIBCALL_SHARED_CHANNEL_H_
