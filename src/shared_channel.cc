/*
 * Turns a region of memory laid out by a host into a session's input and output. The constructor
 * has CheckedHeader verify the header before either ring is built over the offsets in it, and
 * marks the region as served only at the end. After that, Read and Write translate the outcomes of
 * the rings into the results that Input and Output promise, keeping a reason for failure.
 */
#include "shared_channel.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "error.h"

namespace {

// Eight characters without a closing NUL, so it is compared with memcmp over its size and not as a
// string.
constexpr char kMagic[8] = {'l', 'i', 'b', 'c', 'a', 'l', 'l', '1'};
constexpr uint64_t kControl = sizeof(RingControl);

struct Span {
  uint64_t start, end;
};

// Spans are half-open, so parts that merely touch do not overlap: one ending at 4096 and one
// starting there are both accepted.
bool Overlap(Span a, Span b) { return a.start < b.end && b.start < a.end; }

// The header of the region of `size` bytes at `base`, checked. Throws
// Error naming the first fault.
SharedHeader* CheckedHeader(void* base, size_t size) {
  const std::string what = "the shared memory";
  // Must come first: the checks after it read header fields, which a smaller region would not
  // hold.
  if (size < sizeof(SharedHeader)) {
    throw Error(what + " is smaller than its header");
  }
  auto* header = static_cast<SharedHeader*>(base);
  if (std::memcmp(header->magic, kMagic, sizeof kMagic) != 0) {
    throw Error(what + " does not begin with libcall's header");
  }
  if (header->version != kSharedVersion) {
    throw Error(what + "'s header is of version " +
                std::to_string(header->version) + ", not " +
                std::to_string(kSharedVersion));
  }
  if (header->header_size != sizeof(SharedHeader) || header->size != size) {
    throw Error(what + "'s header gives sizes that are not the region's");
  }
  // The header counts as taken from the start, so a ring at offset 0 is refused as an overlap.
  std::vector<Span> taken = {{0, sizeof(SharedHeader)}};
  auto place = [&](const char* name, uint64_t offset, uint64_t bytes,
                   uint64_t alignment) {
    // The order keeps the arithmetic from wrapping: size - offset is computed only once offset is
    // known to be at most size. Testing offset + bytes instead would wrap for an offset near 2^64
    // and let it through.
    if (offset % alignment != 0 || offset > size || bytes > size - offset) {
      throw Error(what + "'s " + name + " do not lie within it, aligned");
    }
    Span span{offset, offset + bytes};
    for (Span other : taken) {
      if (Overlap(span, other)) {
        throw Error(what + "'s " + name + " overlap another part of it");
      }
    }
    taken.push_back(span);
  };
  for (auto [name, offset, capacity] :
       {std::tuple{"requests", header->requests, header->requests_capacity},
        std::tuple{"answers", header->answers, header->answers_capacity}}) {
    // SharedRing finds a position by masking with capacity - 1, which works only for powers of
    // two. For 3000, 3000 & 2999 is 2992, not zero, so it is refused. The upper bound keeps
    // kControl + capacity from overflowing.
    if (capacity < 64 || (capacity & (capacity - 1)) != 0 ||
        capacity > (uint64_t{1} << 40)) {
      throw Error(what + "'s " + name +
                  " ring holds no power of two of bytes from 64 up");
    }
    // The control block and the bytes after it are placed as one span.
    place(name, offset, kControl + capacity, 64);
  }
  if (header->memory != 0)
    place("memory", header->memory, header->memory_size, 4096);
  return header;
}

RingControl* ControlAt(void* base, uint64_t offset) {
  return reinterpret_cast<RingControl*>(static_cast<char*>(base) + offset);
}

char* DataAt(void* base, uint64_t offset) {
  return static_cast<char*>(base) + offset + kControl;
}

// Whether the host that wrote `header` is still there: it has not closed
// the session, and `there` says it has not gone.
SharedRing::Alive HostAlive(SharedHeader* header,
                            const SharedChannel::HostThere& there) {
  // Captures copies, since the function is kept by a ring after the constructor's arguments are
  // gone. Once the state is kClosed, there is not called.
  return [header, there] { return header->state.load() != kClosed && there(); };
}

}  // namespace

// The initializers rely on header_ being declared before in_ and out_ in the class. If the check
// throws, the state and the address in the header are left untouched.
SharedChannel::SharedChannel(void* base, size_t size, HostThere host_there)
    : header_(CheckedHeader(base, size)),
      in_(ControlAt(base, header_->requests), DataAt(base, header_->requests),
          header_->requests_capacity, HostAlive(header_, host_there)),
      out_(ControlAt(base, header_->answers), DataAt(base, header_->answers),
           header_->answers_capacity, HostAlive(header_, host_there)) {
  // With either word zero, memory() stays null and memory_size() 0.
  if (header_->memory != 0 && header_->memory_size != 0) {
    memory_ = static_cast<char*>(base) + header_->memory;
    memory_size_ = header_->memory_size;
  }
  header_->program_address = reinterpret_cast<uintptr_t>(base);
  // Stored last, so a host that loads kServing also finds program_address filled in.
  header_->state.store(kServing);
}

// Follows the convention of reading a pipe: a count of bytes, 0 at the end, or -1 with failure_
// set.
ssize_t SharedChannel::RingInput::Read(char* buffer, size_t size) {
  size_t count;
  switch (ring_.Read(buffer, size, &count)) {
    case SharedRing::Outcome::kDone:
      return static_cast<ssize_t>(count);
    case SharedRing::Outcome::kEnded:
      return 0;
    case SharedRing::Outcome::kBroken:
      break;
  }
  failure_ = "the host broke it";
  return -1;
}

// True only when all of the text has gone into the ring; on false, a first part of it may already
// be there. failure_ is a view, so it must point at text that lasts, such as these literals.
bool SharedChannel::RingOutput::Write(std::string_view text) {
  switch (ring_.Write(text.data(), text.size())) {
    case SharedRing::Outcome::kDone:
      return true;
    case SharedRing::Outcome::kEnded:
      failure_ = "the host has gone";
      return false;
    case SharedRing::Outcome::kBroken:
      break;
  }
  failure_ = "the host broke it";
  return false;
}
