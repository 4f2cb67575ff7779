#include "shared_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A ring in this process's memory, both sides run by the test.
struct TestRing {
  explicit TestRing(
      uint64_t capacity, SharedRing::Alive alive = [] { return true; })
      : data(capacity),
        consumer(&control, data.data(), capacity, alive),
        producer(&control, data.data(), capacity, alive) {}
  RingControl control{};
  std::vector<char> data;
  SharedRing consumer;
  SharedRing producer;
};

std::string Pattern(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  std::mt19937 random(seed);
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Bytes written in pieces of every size, across the ring's end many times
// and past its room, arrive whole and in order, whichever side waits.
TEST(SharedRingTest, BytesArriveWholeAndInOrder) {
  for (uint64_t capacity : {uint64_t{64}, uint64_t{4096}, uint64_t{1} << 20}) {
    SCOPED_TRACE(capacity);
    TestRing ring(capacity);
    const std::string sent = Pattern(3 << 20, static_cast<uint32_t>(capacity));
    std::thread producer([&] {
      std::mt19937 random(7);
      for (size_t at = 0; at < sent.size();) {
        size_t piece = std::min<size_t>(random() % 9000 + 1, sent.size() - at);
        ASSERT_EQ(ring.producer.Write(sent.data() + at, piece),
                  SharedRing::Outcome::kDone);
        at += piece;
        // Now and then the consumer catches up and sleeps.
        if (random() % 500 == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    std::string received;
    std::vector<char> buffer(7000);
    std::mt19937 random(11);
    while (received.size() < sent.size()) {
      size_t count;
      ASSERT_EQ(ring.consumer.Read(buffer.data(), random() % 7000 + 1, &count),
                SharedRing::Outcome::kDone);
      ASSERT_GT(count, 0u);
      received.append(buffer.data(), count);
    }
    producer.join();
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(ring.control.head.load(), sent.size());
    EXPECT_EQ(ring.control.tail.load(), sent.size());
  }
}

// A head or a tail that no ring can have (written by a host that broke
// it) is told, never read or written past.
TEST(SharedRingTest, AHeadOrTailNoRingCanHaveIsTold) {
  char buffer[16];
  size_t count;
  struct Case {
    uint64_t head, tail;
  };
  for (Case c : {Case{65, 0}, Case{3, 10}, Case{~uint64_t{0}, 0}}) {
    TestRing ring(64);
    ring.control.head = c.head;
    ring.control.tail = c.tail;
    EXPECT_EQ(ring.consumer.Read(buffer, sizeof buffer, &count),
              SharedRing::Outcome::kBroken);
    EXPECT_EQ(ring.producer.Write("x", 1), SharedRing::Outcome::kBroken);
    EXPECT_EQ(ring.control.tail.load(), c.tail);
    EXPECT_EQ(ring.control.head.load(), c.head);
  }
}

// A side that waits for one that has gone ends its wait at its next look;
// one that is there is waited for.
TEST(SharedRingTest, ASideThatHasGoneEndsTheWait) {
  std::atomic<bool> there{true};
  TestRing ring(64, [&] { return there.load(); });
  char buffer[8];
  size_t count;
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    there = false;
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ring.consumer.Read(buffer, sizeof buffer, &count),
            SharedRing::Outcome::kEnded);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(100));
  leaver.join();
  // A full ring whose reader has gone.
  ASSERT_EQ(ring.producer.Write(std::string(64, 'x').data(), 64),
            SharedRing::Outcome::kDone);
  EXPECT_EQ(ring.producer.Write("y", 1), SharedRing::Outcome::kEnded);
}

// Readable tells without waiting, waits until bytes come, and an
// interrupt from another thread ends its wait.
TEST(SharedRingTest, ReadableWaitsUntilBytesOrAnInterrupt) {
  TestRing ring(64);
  EXPECT_FALSE(ring.consumer.Readable(false));
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ring.consumer.Interrupt();
  });
  EXPECT_FALSE(ring.consumer.Readable(true));  // Returns, interrupted.
  interrupter.join();
  EXPECT_FALSE(ring.consumer.Readable(false));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ring.producer.Write("z", 1);
  });
  EXPECT_TRUE(ring.consumer.Readable(true));
  writer.join();
  EXPECT_TRUE(ring.consumer.Readable(false));
}

}  // namespace
