// The new program of the hand-over benchmark. Its first act in main() is to
// read CLOCK_MONOTONIC; it prints that reading minus the start time given as
// argv[1] (nanoseconds), so the figure covers everything from the caller's
// clock reading to here. With no argument it prints the raw reading, which
// the runner uses to check that node's clock is the same clock.
//
// Built without the C library (-nostdlib, with the few lines of _start
// below): a static glibc start-up touches some 28 pages before main(), which
// costs about 0.3 ms on a virtual machine, the same for every way. Without
// it the figures are about the hand-over rather than about libc's start-up.
#include <sys/syscall.h>
#include <time.h>

static long raw_syscall(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

static void print_decimal(long long n) {
  char text[24];
  int at = sizeof text;
  int negative = n < 0;
  unsigned long long u = negative ? -(unsigned long long)n : (unsigned long long)n;
  text[--at] = '\n';
  do {
    text[--at] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) text[--at] = '-';
  raw_syscall(SYS_write, 1, (long)(text + at), (long)sizeof text - at);
}

int main(int argc, char** argv) {
  struct timespec now;
  raw_syscall(SYS_clock_gettime, CLOCK_MONOTONIC, (long)&now, 0);
  long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  if (argc < 2) {
    print_decimal(ns);
    return 0;
  }
  long long start = 0;
  for (const char* p = argv[1]; *p >= '0' && *p <= '9'; ++p) start = start * 10 + (*p - '0');
  print_decimal(ns - start);
  return 0;
}

// The kernel enters here with argc at the stack pointer and argv after it.
__attribute__((naked, noreturn)) void _start(void) {
  __asm__(
      "xor %ebp, %ebp\n"
      "mov (%rsp), %rdi\n"
      "lea 8(%rsp), %rsi\n"
      "and $-16, %rsp\n"
      "call main\n"
      "mov %eax, %edi\n"
      "mov $231, %eax\n"  // exit_group
      "syscall\n");
}
