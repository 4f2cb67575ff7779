#include "region_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Allocations are aligned as asked, never overlap, and never leave the
// region; a full region says so; everything given back is one free run
// again, whatever the order.
TEST(RegionHeapTest, RoomIsHandedOutAndJoinedAgain) {
  alignas(64) static char region[1 << 16];
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    RegionHeap heap(region, sizeof region);
    const auto whole = heap.free_runs();
    ASSERT_EQ(whole.size(), 1u);
    std::mt19937 random(seed);
    std::map<char*, size_t> live;  // Address to size.
    for (int step = 0; step < 20000; ++step) {
      if (live.empty() || random() % 3 != 0) {
        size_t size = random() % 700;
        size_t align = size_t{1} << (random() % 8);
        auto* at = static_cast<char*>(heap.Allocate(size, align));
        if (at == nullptr) continue;  // Full for now.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % align, 0u);
        ASSERT_TRUE(at >= region && at + size <= region + sizeof region);
        auto after = live.lower_bound(at);
        if (after != live.end()) {
          ASSERT_LE(at + size, after->first);
        }
        if (after != live.begin()) {
          auto before = std::prev(after);
          ASSERT_LE(before->first + before->second, at);
        }
        live.emplace(at, size == 0 ? 1 : size);
      } else {
        auto it = live.begin();
        std::advance(it, random() % live.size());
        ASSERT_TRUE(heap.Free(it->first));
        live.erase(it);
      }
    }
    for (const auto& [at, size] : live) ASSERT_TRUE(heap.Free(at));
    EXPECT_EQ(heap.free_runs(), whole);
  }
}

TEST(RegionHeapTest, WhatIsNoAllocationIsNotGivenBack) {
  alignas(64) static char region[4096];
  RegionHeap heap(region, sizeof region);
  char* a = static_cast<char*>(heap.Allocate(100, 16));
  ASSERT_NE(a, nullptr);
  char outside;
  EXPECT_FALSE(heap.Free(&outside));
  EXPECT_FALSE(heap.Free(a + 16));  // Inside one, not its start.
  EXPECT_TRUE(heap.Free(a));
  EXPECT_FALSE(heap.Free(a));                   // Twice.
  EXPECT_EQ(heap.Allocate(8192, 16), nullptr);  // More than the region.
  EXPECT_EQ(heap.Allocate(4096, 16), region);   // All of it.
  EXPECT_EQ(heap.Allocate(1, 16), nullptr);
}

}  // namespace
