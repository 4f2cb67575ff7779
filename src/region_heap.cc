#include "region_heap.h"

#include <iterator>

namespace {

// Sizes and offsets are kept in these units, so that a run left over is
// never too small to align.
constexpr size_t kUnit = 16;

size_t RoundUp(size_t value, size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

RegionHeap::RegionHeap(char* base, size_t size) : base_(base), size_(size) {
  // The first unit-aligned byte on, whole units of it.
  size_t start = RoundUp(reinterpret_cast<uintptr_t>(base), kUnit) -
                 reinterpret_cast<uintptr_t>(base);
  if (start < size) {
    size_t units = (size - start) / kUnit * kUnit;
    if (units > 0) free_.emplace(start, units);
  }
}

void* RegionHeap::Allocate(size_t size, size_t align) {
  if (size > size_) return nullptr;
  size_t room = RoundUp(size == 0 ? 1 : size, kUnit);
  auto base = reinterpret_cast<uintptr_t>(base_);
  for (auto run = free_.begin(); run != free_.end(); ++run) {
    auto [offset, bytes] = *run;
    size_t start = RoundUp(base + offset, align < kUnit ? kUnit : align) - base;
    size_t padding = start - offset;
    if (padding > bytes || bytes - padding < room) continue;
    free_.erase(run);
    if (padding > 0) free_.emplace(offset, padding);
    if (bytes - padding > room) {
      free_.emplace(start + room, bytes - padding - room);
    }
    taken_.emplace(start, room);
    return base_ + start;
  }
  return nullptr;
}

bool RegionHeap::Free(void* address) {
  if (!Holds(address)) return false;
  size_t offset = static_cast<size_t>(static_cast<char*>(address) - base_);
  auto taken = taken_.find(offset);
  if (taken == taken_.end()) return false;
  size_t bytes = taken->second;
  taken_.erase(taken);
  auto next = free_.lower_bound(offset);
  // Joined with the run after it, and with the one before.
  if (next != free_.end() && next->first == offset + bytes) {
    bytes += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == offset) {
      before->second += bytes;
      return true;
    }
  }
  free_.emplace(offset, bytes);
  return true;
}
