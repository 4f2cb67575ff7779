#include "shared_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "error.h"
#include "session.h"
#include "test_helpers.h"

namespace {

using namespace test_json;

// A region laid out as a host lays it out, in this process's memory: the
// header, the requests' ring, the answers' ring and room for memory.
class Region {
 public:
  explicit Region(uint64_t capacity = 4096, uint64_t memory = 1 << 16)
      : size_(4096 + 2 * (256 + capacity) + 4096 + memory) {
    size_ = (size_ + 4095) / 4096 * 4096;
    base_ = static_cast<char*>(std::aligned_alloc(4096, size_));
    std::memset(base_, 0, size_);
    SharedHeader* h = header();
    std::memcpy(h->magic, "libcall1", 8);
    h->version = kSharedVersion;
    h->header_size = sizeof(SharedHeader);
    h->size = size_;
    h->requests = 4096;
    h->requests_capacity = capacity;
    h->answers = 4096 + 256 + capacity;
    h->answers_capacity = capacity;
    h->memory =
        memory == 0 ? 0 : (h->answers + 256 + capacity + 4095) / 4096 * 4096;
    h->memory_size = memory;
  }
  ~Region() { std::free(base_); }

  SharedHeader* header() { return reinterpret_cast<SharedHeader*>(base_); }
  char* base() { return base_; }
  size_t size() const { return size_; }

  // The host's side of the rings.
  SharedRing Requests() {
    return SharedRing(Control(header()->requests),
                      base_ + header()->requests + 256,
                      header()->requests_capacity, [] { return true; });
  }
  SharedRing Answers() {
    return SharedRing(Control(header()->answers),
                      base_ + header()->answers + 256,
                      header()->answers_capacity, [] { return true; });
  }

 private:
  RingControl* Control(uint64_t offset) {
    return reinterpret_cast<RingControl*>(base_ + offset);
  }
  size_t size_;
  char* base_;
};

// A header that lays out no region the program can serve is refused by
// its fault, before anything is read or written.
TEST(SharedChannelTest, HeadersThatLayOutNoRegionAreRefused) {
  struct Case {
    std::function<void(SharedHeader*)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {[](SharedHeader* h) { h->magic[0] = 'L'; },
       "the shared memory does not begin with libcall's header"},
      {[](SharedHeader* h) { h->version = 2; },
       "the shared memory's header is of version 2, not 1"},
      {[](SharedHeader* h) { h->size += 4096; },
       "the shared memory's header gives sizes that are not the region's"},
      {[](SharedHeader* h) { h->requests_capacity = 3000; },
       "the shared memory's requests ring holds no power of two of bytes "
       "from 64 up"},
      {[](SharedHeader* h) { h->answers = h->requests + 64; },
       "the shared memory's answers overlap another part of it"},
      {[](SharedHeader* h) { h->requests = 0; },
       "the shared memory's requests overlap another part of it"},
      {[](SharedHeader* h) { h->answers = ~uint64_t{0} - 63; },
       "the shared memory's answers do not lie within it, aligned"},
      {[](SharedHeader* h) { h->memory += 8; },
       "the shared memory's memory do not lie within it, aligned"},
      {[](SharedHeader* h) { h->memory_size = h->size; },
       "the shared memory's memory do not lie within it, aligned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Region region;
    c.spoil(region.header());
    try {
      SharedChannel channel(region.base(), region.size(), [] { return true; });
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(region.header()->state.load(), kSetUp);
  }
}

// A session served through the rings answers as through the pipes, and
// ends when the host closes: what it wrote before is served first.
TEST(SharedChannelTest, ASessionServedThroughTheRings) {
  Region region(128);  // Lines longer than the ring pass in pieces.
  SharedChannel channel(region.base(), region.size(), [] { return true; });
  EXPECT_EQ(region.header()->state.load(), kServing);
  EXPECT_EQ(region.header()->program_address,
            reinterpret_cast<uintptr_t>(region.base()));
  StringOutput errors;
  Channels channels{channel.out(), errors, channel.in()};
  int status = -1;
  std::thread served([&] { status = RunSession(channels); });
  SharedRing requests = region.Requests();
  SharedRing answers = region.Answers();
  const std::string call = R"({"tag": 5, "lib_path": ")" SYSTEM_LIBC
                           R"(", "func_name": "abs", "params": [)" +
                           Param("int", "-42") + R"(], "return_type": )" +
                           Return("int") + "}\n";
  std::string sent = call + "{\"tag\": 6, \"layout\": \"int\"}\n" + call;
  ASSERT_EQ(requests.Write(sent.data(), sent.size()),
            SharedRing::Outcome::kDone);
  // Closed as a host closes: the state, then the bell.
  region.header()->state.store(kClosed);
  requests.Interrupt();
  std::string received;
  char buffer[64];
  while (std::count(received.begin(), received.end(), '\n') < 3) {
    size_t count;
    ASSERT_EQ(answers.Read(buffer, sizeof buffer, &count),
              SharedRing::Outcome::kDone);
    received.append(buffer, count);
  }
  served.join();
  EXPECT_EQ(received,
            "{\"tag\": 5, \"result\": 42}\n"
            "{\"tag\": 6, \"result\": {\"size\": 4, \"align\": 4}}\n"
            "{\"tag\": 5, \"result\": 42}\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors.text(), "");
}

// A host that breaks the requests' ring ends the session with the fault
// named.
TEST(SharedChannelTest, ABrokenRingEndsTheSession) {
  Region region;
  SharedChannel channel(region.base(), region.size(), [] { return true; });
  StringOutput errors;
  Channels channels{channel.out(), errors, channel.in()};
  reinterpret_cast<RingControl*>(region.base() + region.header()->requests)
      ->head.store(1 << 20);
  EXPECT_EQ(RunSession(channels), 1);
  EXPECT_EQ(errors.text(),
            "{\"error\": \"cannot read requests from the requests' ring: the "
            "host broke it\"}\n");
}

}  // namespace
