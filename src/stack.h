#ifndef LIBCALL_STACK_H_
#define LIBCALL_STACK_H_

// The room on the stack of the thread that serves a run's requests. Called
// code runs below the run's own frames: a request nested through callbacks,
// and the arguments a call passes by value (which libffi copies onto the
// stack), must leave it room.

#include <cstddef>
#include <cstdint>

class StackRoom {
 public:
  // Whose stack it is: the thread that runs the session (its limit the
  // process's), or another that native code called a callback on (its
  // limit the stack the thread was given).
  enum class Thread { kRun, kOther };

  // `base`: an address in the frame where the thread's frames of the run
  // begin; the limit counts from it where the system does not tell where
  // the stack ends. Asks the system nothing until a figure is needed.
  explicit StackRoom(const char* base, Thread thread = Thread::kRun)
      : base_(base), thread_(thread) {}

  // The stack's limit in bytes: the process's, as it is, or another
  // thread's own size where the system tells it; 8 MiB (the usual default)
  // when there is none or it cannot be told, and at most 1 GiB.
  size_t limit() const;

  // Whether `more` bytes below the caller's frame, and what the stack holds
  // above it (the program's arguments and environment too), leave the
  // called code a reserve: a quarter of the limit, at least 512 KiB, so
  // that a stack of 512 KiB or less leaves room for nothing more (on
  // another thread at least 128 KiB, the default stacks of threads being
  // smaller). Does not throw.
  bool Leaves(size_t more) const;

  // Whether `more` bytes below the caller's frame stay within the limit,
  // with no reserve for anything else. Does not throw.
  bool Holds(size_t more) const;

 private:
  // The bytes from `here` down to the floor.
  size_t RoomBelow(const char* here) const;

  const char* base_;
  Thread thread_;
  mutable const char* floor_ = nullptr;  // Known once limit_ is.
  mutable size_t limit_ = 0;             // 0: not asked yet.
};

#endif  // LIBCALL_STACK_H_
