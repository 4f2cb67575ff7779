#ifndef LIBCALL_RAW_SYSCALL_H_
#define LIBCALL_RAW_SYSCALL_H_

// A system call made directly, on Linux: binding its C library function
// would cost every run of the program more than the call itself.

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

// The kernel's answer to system call `number` with two arguments (a
// negated errno for a failure). Does not throw.
inline long RawSyscall(long number, long first = 0, long second = 0) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(first), "S"(second)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = first;
  register long x1 asm("x1") = second;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
  return x0;
#else
  return syscall(number, first, second);
#endif
}
#endif

#endif  // LIBCALL_RAW_SYSCALL_H_
