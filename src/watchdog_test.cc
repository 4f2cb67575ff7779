#include "watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records the frames that expire, in order.
struct Expired {
  std::mutex mutex;
  std::vector<uint64_t> tags;
  std::atomic<int> count{0};

  std::function<void(const Watchdog::Frame&)> Recorder() {
    return [this](const Watchdog::Frame& frame) {
      std::lock_guard<std::mutex> lock(mutex);
      tags.push_back(frame.tag);
      ++count;
    };
  }
  // Waits up to two seconds for `n` expiries.
  bool WaitFor(int n) {
    for (int i = 0; i < 200 && count.load() < n; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return count.load() >= n;
  }
};

Watchdog::Frame Limit(double seconds, uint64_t tag) {
  return {seconds, true, tag};
}

// A frame past its limit expires, once; one ended before it never does.
TEST(WatchdogTest, FramesExpirePastTheirLimitUnlessEnded) {
  Expired expired;
  Watchdog dog(expired.Recorder());
  uint64_t ended = dog.Begin(Limit(0.05, 1));
  dog.End(ended);
  dog.Begin(Limit(0.05, 2));
  ASSERT_TRUE(expired.WaitFor(1));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(expired.tags, std::vector<uint64_t>{2});
}

// A frame's clock stops while an exchange that began after it waits for
// the host; a frame begun inside the exchange runs meanwhile.
TEST(WatchdogTest, ExchangesStopTheClocksOfTheFramesBeforeThem) {
  Expired expired;
  Watchdog dog(expired.Recorder());
  dog.Begin(Limit(0.2, 1));
  dog.BeginExchange();
  uint64_t inner = dog.Begin(Limit(0.05, 2));
  ASSERT_TRUE(expired.WaitFor(1));
  EXPECT_EQ(expired.tags, std::vector<uint64_t>{2});
  dog.End(inner);
  // Paused well past its limit, the outer frame has not expired.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(expired.count.load(), 1);
  dog.EndExchange();
  ASSERT_TRUE(expired.WaitFor(2));
  EXPECT_EQ(expired.tags, (std::vector<uint64_t>{2, 1}));
}

// An expiry holds the writes: one under way finishes before it.
TEST(WatchdogTest, AnExpiryWaitsForTheWriteUnderWay) {
  Expired expired;
  Watchdog dog(expired.Recorder());
  uint64_t id;
  {
    std::lock_guard<std::mutex> writing(dog.writes());
    id = dog.Begin(Limit(0.01, 3));
    std::this_thread::sleep_for(milliseconds(100));
    // The answer is written before the expiry could be: the frame ends.
    dog.End(id);
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(expired.count.load(), 0);
}

}  // namespace
