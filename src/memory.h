#ifndef LIBCALL_MEMORY_H_
#define LIBCALL_MEMORY_H_

// Session memory, an extension for sessions: room the host allocates,
// reads, writes and frees by address, and the layout of a type, so that a
// host can reach what C points at. Each is a request of its own:
//   {"alloc": {"data_type": T, "count": N, "value": V, "encoding": E}}
//   {"read": ADDRESS, "as": {"data_type": T, "count": N, "is_text": B,
//                           "encoding": E}}
//   {"write": ADDRESS, "as": {"data_type": T, "count": N, "value": V,
//                            "encoding": E}}
//   {"free": ADDRESS}
//   {"layout": T}

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "arena.h"
#include "json.h"
#include "region_heap.h"
#include "shape.h"
#include "shape_cache.h"

// The room a session's host has allocated, and the requests that reach it.
class SessionMemory {
 public:
  // One allocation holds at most kMaxAllocation bytes, and all that are
  // live hold at most kMaxTotal together: each counts its room (its bytes
  // rounded up to its alignment, 16 at least) and kBookkeeping more (the
  // allocator's header and its entry here), so that the cap bounds the
  // memory held, allocations of no bytes included.
  static constexpr size_t kMaxAllocation = size_t{1} << 30;
  static constexpr size_t kMaxTotal = size_t{4} << 30;
  static constexpr size_t kBookkeeping = 80;

  SessionMemory() = default;
  SessionMemory(const SessionMemory&) = delete;
  SessionMemory& operator=(const SessionMemory&) = delete;
  // Frees what is still allocated.
  ~SessionMemory();

  // Serves the memory request whose member (alloc, read, write, free or
  // layout) is `member`, of the line `request`, and writes its answer line
  // to `answer` (replacing what it held); structure shapes are kept in
  // `shapes`, the request's values live in `arena`. Throws Error for a
  // fault (then nothing was allocated, written or freed), a read or write
  // that starts inside a live allocation and runs past its end among them,
  // and std::bad_alloc. Reading or writing memory outside every allocation
  // that is not there crashes, as a wrong pointer does in C.
  void Serve(const json::Member& member, const json::Value& request,
             ShapeCache* shapes, Arena* arena, std::string* answer);

  // From now on, allocations are made in the `size` bytes at `base` (a
  // session's shared memory, which its host reads and writes in place, and
  // which must outlive this) while they fit there, elsewhere when not.
  void UseShared(char* base, size_t size);

  // What the live allocations hold, as the cap counts it.
  size_t total() const { return total_; }

  // How many bytes from `address` on a read or a write may reach: to the
  // end of the bytes of the live allocation whose room it lies in (none
  // from the room after them), or, outside every allocation, up to the next
  // one (SIZE_MAX when none follows): memory outside allocations is the
  // host's to vouch for, but never runs into one.
  struct Reach {
    size_t bytes;
    bool inside;  // Within an allocation's room.
  };
  Reach ReachAt(uintptr_t address) const;

 private:
  struct Allocation {
    size_t size;  // Its bytes, as asked for.
    size_t room;  // What was allocated for them.
  };

  uintptr_t Alloc(const json::Value& description, ShapeCache* shapes,
                  Arena* arena);
  void Free(uintptr_t address);
  // Gives `bytes` back to the shared memory or the C library, whichever
  // holds it.
  void GiveBack(void* bytes);

  std::map<uintptr_t, Allocation> live_;  // By address.
  std::unique_ptr<RegionHeap> shared_;    // The shared memory's, if any.
  size_t total_ = 0;
};

#endif  // LIBCALL_MEMORY_H_
