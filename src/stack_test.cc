#include "stack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Sets this process's stack limit for the test's length. The stack's pages
// in use stay; only its growth is bounded, which no test here reaches.
class StackLimit {
 public:
  explicit StackLimit(rlim_t bytes) {
    getrlimit(RLIMIT_STACK, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_STACK, &limit) == 0;
  }
  ~StackLimit() { setrlimit(RLIMIT_STACK, &saved_); }
  bool set() const { return set_; }

 private:
  struct rlimit saved_;
  bool set_;
};

// What is left for nested requests and arguments is the limit less a
// reserve: a quarter of it, at least 512 KiB, and less what the stack holds
// already (this test's frames, its arguments and environment), so that a
// stack of 512 KiB or less leaves nothing; the limit is named as it is.
TEST(StackTest, LeavesAReserveOfTheLimitAsItIs) {
  struct Case {
    rlim_t limit;
    size_t named;   // What limit() tells.
    size_t usable;  // Limit less the reserve.
  };
  const Case cases[] = {
      {rlim_t{512} << 10, size_t{512} << 10, 0},
      {rlim_t{768} << 10, size_t{768} << 10, size_t{256} << 10},
      {rlim_t{1} << 20, size_t{1} << 20, size_t{512} << 10},
      {rlim_t{8} << 20, size_t{8} << 20, size_t{6} << 20},
      {RLIM_INFINITY, size_t{8} << 20, size_t{6} << 20},
  };
  // What a test's own process holds on its stack, at most.
  constexpr size_t kInUse = size_t{64} << 10;
  for (const Case& c : cases) {
    StackLimit limit(c.limit);
    // No limit cannot be set under a hard one; the others can.
    if (!limit.set() && c.limit == RLIM_INFINITY) continue;
    ASSERT_TRUE(limit.set()) << c.limit;
    struct rlimit taken;
    if (getrlimit(RLIMIT_STACK, &taken) == 0 && taken.rlim_cur != c.limit) {
      GTEST_SKIP() << "skipped: this system keeps a stack limit of its own "
                      "(as an emulator does), whatever is set";
    }
    char base;
    StackRoom room(&base);
    EXPECT_EQ(room.limit(), c.named) << c.limit;
    if (c.usable > kInUse) {
      EXPECT_TRUE(room.Leaves(c.usable - kInUse)) << c.limit;
    }
    EXPECT_FALSE(room.Leaves(c.usable)) << c.limit;
    EXPECT_FALSE(room.Leaves(SIZE_MAX)) << c.limit;
  }
}

}  // namespace
