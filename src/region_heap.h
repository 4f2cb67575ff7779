#ifndef LIBCALL_REGION_HEAP_H_
#define LIBCALL_REGION_HEAP_H_

// Room handed out from one fixed region (a session's shared memory, which
// its host reads and writes in place): the first free run that holds it,
// room given back joined with its free neighbours. What is taken and what
// is free is kept in the program's own memory, never in the region, so a
// host that writes anywhere in the region cannot mislead it.

#include <cstddef>
#include <cstdint>
#include <map>

class RegionHeap {
 public:
  // The `size` bytes at `base`, which must outlive it, all free.
  RegionHeap(char* base, size_t size);
  RegionHeap(const RegionHeap&) = delete;
  RegionHeap& operator=(const RegionHeap&) = delete;

  // `size` bytes (0 taken as 1) at an address aligned to `align` (a power
  // of two), or null when no free run holds them. Throws std::bad_alloc
  // only.
  void* Allocate(size_t size, size_t align);

  // Gives back the room of `address`; false, changing nothing, when it is
  // no allocation of this heap's. Throws std::bad_alloc only.
  bool Free(void* address);

  // Whether `address` lies in the region. Does not throw.
  bool Holds(const void* address) const {
    auto at = reinterpret_cast<uintptr_t>(address);
    auto base = reinterpret_cast<uintptr_t>(base_);
    return at >= base && at - base < size_;
  }

  // The free runs, as offsets and sizes, for tests.
  const std::map<size_t, size_t>& free_runs() const { return free_; }

 private:
  char* base_;
  size_t size_;
  std::map<size_t, size_t> free_;   // Offset to size, joined where they meet.
  std::map<size_t, size_t> taken_;  // Offset to size (rounded up).
};

#endif  // LIBCALL_REGION_HEAP_H_
