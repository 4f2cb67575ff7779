#ifndef LIBCALL_ARENA_H_
#define LIBCALL_ARENA_H_

// The allocator of the program's short-lived data: a request's JSON, its
// converted arguments and its answer's values live in one arena, freed all
// at once when the request is answered.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// Storage freed all at once when the arena goes (or is reset).
class Arena {
 public:
  Arena() = default;
  // An arena whose first block is `first_block` bytes (later ones double):
  // for many small arenas that live long.
  explicit Arena(size_t first_block) : next_block_size_(first_block) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `size` bytes aligned for any value. Throws std::bad_alloc.
  void* Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left_) return AllocateBlock(size);
    void* result = next_;
    next_ += size;
    left_ -= size;
    return result;
  }
  // `size` bytes set to zero, aligned to `align` (a power of two), which
  // may pass the alignment for any value (a record's asked for). Throws
  // std::bad_alloc.
  void* AllocateZeroedAligned(size_t size, size_t align) {
    if (align <= kAlign) return AllocateZeroed(size);
    auto at =
        reinterpret_cast<uintptr_t>(AllocateZeroed(size + align - kAlign));
    return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
  }
  // `size` bytes set to zero. Throws std::bad_alloc.
  void* AllocateZeroed(size_t size) {
    void* bytes = Allocate(size);
    if (size == sizeof(uint64_t)) {
      // One store for a scalar's room: a plain call then needs no memset,
      // whose binding costs more.
      uint64_t zero = 0;
      std::memcpy(bytes, &zero, sizeof zero);
    } else {
      std::memset(bytes, 0, size);
    }
    return bytes;
  }
  // A copy of `items` in the arena.
  template <typename T>
  std::span<const T> Copy(std::span<const T> items) {
    if (items.empty()) return {};
    T* copy = static_cast<T*>(Allocate(items.size_bytes()));
    std::uninitialized_copy(items.begin(), items.end(), copy);
    return {copy, items.size()};
  }
  // The room left in the block being filled, aligned for any value: items
  // may be made there and then kept with Take, if nothing is allocated in
  // between (which would use the same room).
  std::byte* room() const { return next_; }
  size_t room_size() const { return left_; }
  // Keeps the first `size` bytes of the room (at most room_size()), made
  // there already.
  void Take(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    next_ += size;
    left_ -= size;
  }
  // A copy of `text` in the arena, followed by a NUL byte.
  std::string_view CopyText(std::string_view text);
  // Frees everything allocated, keeping only the largest block for what
  // comes next: a run of many requests holds no more than the largest one
  // needed.
  void Reset();

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  void* AllocateBlock(size_t size);

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t next_block_size_ = 4096;
};

#endif  // LIBCALL_ARENA_H_
