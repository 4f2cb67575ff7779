#ifndef LIBCALL_STACK_H_
#define LIBCALL_STACK_H_

// The room on the stack of the thread that serves a run's requests. Called
// code runs below the run's own frames: a request nested through callbacks,
// and the arguments a call passes by value (which libffi copies onto the
// stack), must leave it room.

#include <cstddef>

class StackRoom {
 public:
  // `base`: an address in the frame where the run's frames begin. Asks the
  // system nothing until a figure is needed.
  explicit StackRoom(const char* base) : base_(base) {}

  // The stack's limit in bytes: the process's, as it is; 8 MiB (the usual
  // default) when there is none or it cannot be told, and at most 1 GiB.
  size_t limit() const;

  // Whether `more` bytes below the caller's frame leave the called code a
  // reserve: a quarter of the limit, at least 512 KiB, but half the limit
  // of a stack smaller than 1 MiB. Does not throw.
  bool Leaves(size_t more) const;

 private:
  const char* base_;
  mutable size_t limit_ = 0;  // 0: not asked yet.
};

#endif  // LIBCALL_STACK_H_
