#include "gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads here need a machine that runs them: the emulator the arm64 suite
// runs under does not.
bool Emulated() { return std::string(LIBCALL_EMULATOR).size() > 0; }

// What the threads did, in order.
class Log {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(what);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

void WaitFor(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Callbacks from several threads while the holder runs native code come in
// one at a time, in the order they came; the holder goes on once they are
// done, and while it holds the gate none comes in.
TEST(GateTest, CallbacksComeInOneAtATimeInTurn) {
  if (Emulated()) GTEST_SKIP() << "skipped: threads under the emulator";
  Gate gate;
  Log log;
  std::atomic<int> inside{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  // Held: the callbacks wait, each having come after the one before.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      ++waiting;
      gate.Enter();
      EXPECT_EQ(++inside, 1);
      log.Add("callback " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
      gate.Leave();
    });
    WaitFor([&] { return waiting == i + 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(log.size(), 0u);
  size_t level = gate.Open();  // Native code runs; the callbacks come in.
  EXPECT_EQ(level, 0u);
  WaitFor([&] { return log.size() == 4; });
  gate.Return(level);
  log.Add("holder");
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"callback 0", "callback 1", "callback 2",
                                      "callback 3", "holder"}));
}

// A thread back from native code waits for an exchange begun while it was
// away, and one nested in that, and goes on before a callback that comes
// while it waits.
TEST(GateTest, AThreadBackFromNativeCodeWaitsForTheExchangesBegunMeanwhile) {
  if (Emulated()) GTEST_SKIP() << "skipped: threads under the emulator";
  Gate gate;
  Log log;
  size_t level = gate.Open();  // The holder calls native code.
  std::atomic<bool> outer_open{false}, inner_entered{false};
  std::atomic<bool> inner_may_leave{false}, outer_back{false};
  std::thread outer([&] {
    gate.Enter();  // Level 1: its exchange serves a request...
    log.Add("outer in");
    size_t mine = gate.Open();  // ...whose native call lets go.
    EXPECT_EQ(mine, 1u);
    outer_open = true;
    WaitFor([&] { return inner_entered.load(); });
    gate.Return(mine);  // Back only once the inner exchange is done.
    outer_back = true;
    log.Add("outer back");
    gate.Leave();
  });
  WaitFor([&] { return outer_open.load(); });
  std::thread inner([&] {
    gate.Enter();  // Level 2.
    inner_entered = true;
    log.Add("inner in");
    WaitFor([&] { return inner_may_leave.load(); });
    log.Add("inner out");
    gate.Leave();
  });
  WaitFor([&] { return inner_entered.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(outer_back);
  inner_may_leave = true;
  gate.Return(level);  // The holder waits for both.
  log.Add("holder back");
  outer.join();
  inner.join();
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"outer in", "inner in", "inner out",
                                      "outer back", "holder back"}));
}

// Many threads at once, many times: every exchange is alone inside the
// gate, and all of them are served.
TEST(GateTest, ManyThreadsAtOnce) {
  if (Emulated()) GTEST_SKIP() << "skipped: threads under the emulator";
  Gate gate;
  std::atomic<int> inside{0}, served{0};
  size_t level = gate.Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        gate.Enter();
        EXPECT_EQ(++inside, 1);
        --inside;
        ++served;
        gate.Leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  gate.Return(level);
  EXPECT_EQ(served, 8 * 500);
}

}  // namespace
