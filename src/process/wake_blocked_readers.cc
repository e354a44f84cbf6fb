#include "process/wake_blocked_readers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <iterator>

#include "process/proc_directory.h"
#include "process/small_list.h"

namespace handover {

namespace {

// The system calls that sleep until a descriptor has data; their first
// argument is the descriptor.
constexpr long read_like_calls[] = {
    SYS_read, SYS_readv, SYS_pread64, SYS_preadv, SYS_preadv2, SYS_recvfrom, SYS_recvmsg, SYS_recvmmsg,
};
static_assert(std::size(read_like_calls) == 8 && read_like_calls[0] == SYS_read);

constexpr int wake_signal = SIGURG;
constexpr long long wait_bound_ns = 50'000'000;
constexpr long poll_interval_ns = 20'000;

// The handler. All it must do is return: the signal is there to end the
// sleep, and SA_RESTART starts the read again. It must not be code of this
// module: a worker that loaded the module may end, and unload it, while a
// thread it signalled is still inside the handler. getpid(2) ignores its
// argument and returns, and the C library stays mapped for good. (The cast
// goes through void (*)(), as the language allows between function types;
// the kernel, not C++, makes the call.)
struct sigaction wake_action() noexcept {
  struct sigaction action = {};
  action.sa_handler = reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(&::getpid));
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

// The text of /proc/self/task/TID/NAME, cut to fit, NUL-terminated; false if
// it cannot be read.
template <std::size_t Size>
bool read_task_file(int tasks, int tid, const char* name, char (&text)[Size]) noexcept {
  char path[32];
  char* at = path + sizeof path;
  *--at = '\0';
  for (std::size_t n = std::strlen(name); n > 0; --n) *--at = name[n - 1];
  *--at = '/';
  unsigned value = static_cast<unsigned>(tid);
  do *--at = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);

  int fd = ::openat(tasks, at, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return false;
  long got;
  do got = ::read(fd, text, Size - 1);
  while (got == -1 && errno == EINTR);
  ::close(fd);
  if (got < 0) return false;
  text[got] = '\0';
  return true;
}

// A number in text at *at, in the given base, with an optional "0x" and
// sign; advances past it.
long long parse_number(const char*& at, int base) noexcept {
  bool negative = *at == '-';
  if (negative) ++at;
  if (base == 16 && at[0] == '0' && at[1] == 'x') at += 2;
  unsigned long long value = 0;
  for (;; ++at) {
    int digit = *at >= '0' && *at <= '9'   ? *at - '0'
                : *at >= 'a' && *at <= 'f' ? *at - 'a' + 10
                                           : base;
    if (digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// From /proc/self/task/TID/syscall: "running", or the call's number and its
// six arguments in hex, or -1 when the thread sleeps outside a system call.
bool may_sleep_on(const char* text, const int* descriptors, std::size_t count) noexcept {
  if (std::strncmp(text, "running", 7) == 0) return true;
  long long call = parse_number(text, 10);
  if (std::find(std::begin(read_like_calls), std::end(read_like_calls), call) == std::end(read_like_calls))
    return false;
  while (*text == ' ') ++text;
  long long fd = parse_number(text, 16);
  return std::find(descriptors, descriptors + count, fd) != descriptors + count;
}

// From /proc/self/task/TID/status: whether the mask on the line that starts
// with `name` ("\nSigBlk:", "\nSigPnd:") holds SIGURG.
bool holds_wake_signal(const char* text, const char* name) noexcept {
  const char* line = std::strstr(text, name);
  if (line == nullptr) return false;
  line += std::strlen(name);
  while (*line == '\t' || *line == ' ') ++line;
  auto mask = static_cast<unsigned long long>(parse_number(line, 16));
  return (mask >> (wake_signal - 1) & 1) != 0;
}

long long now_ns() noexcept {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Whether /proc shows the threads of this process as the kernel runs them:
// a thread that reads its own syscall file is in read(2) there. Under a
// user-mode emulator (qemu-user runs an arm64 build on x64) the files show
// the host's calls and the emulator's own threads, which are not to be
// signalled, so nothing is woken there.
bool tasks_seen_as_they_run(int tasks, int self) noexcept {
  char call[160];
  if (!read_task_file(tasks, self, "syscall", call)) return false;
  const char* at = call;
  return parse_number(at, 10) == SYS_read;
}

}  // namespace

void wake_blocked_readers(const int* descriptors, std::size_t count) noexcept {
  proc_directory tasks("/proc/self/task");
  if (!tasks.is_open()) return;

  const int self = static_cast<int>(::syscall(SYS_gettid));
  if (!tasks_seen_as_they_run(tasks.descriptor(), self)) return;
  small_list<int, 16> targets;
  for (int tid; (tid = tasks.next()) != -1;) {
    if (tid == self) continue;
    char call[160];
    // A thread whose state cannot be read may be asleep in a read too.
    if (read_task_file(tasks.descriptor(), tid, "syscall", call) && !may_sleep_on(call, descriptors, count))
      continue;
    char status[4096];
    if (read_task_file(tasks.descriptor(), tid, "status", status) && holds_wake_signal(status, "\nSigBlk:"))
      continue;
    targets.push_back(tid);
  }
  if (targets.empty()) return;

  struct sigaction wake = wake_action();
  struct sigaction saved;
  if (sigaction(wake_signal, &wake, &saved) != 0) return;

  const int pid = ::getpid();
  for (int& tid : targets)
    if (::syscall(SYS_tgkill, pid, tid, wake_signal) != 0) tid = -1;  // ESRCH: it ended meanwhile

  // Until each signal has been delivered: its bit leaves the thread's
  // pending set once the kernel has started the handler, after which the
  // disposition may change without the signal reaching another handler.
  const long long deadline = now_ns() + wait_bound_ns;
  for (;;) {
    bool waiting = false;
    for (int& tid : targets) {
      if (tid == -1) continue;
      char status[4096];
      if (read_task_file(tasks.descriptor(), tid, "status", status) && holds_wake_signal(status, "\nSigPnd:"))
        waiting = true;
      else
        tid = -1;  // delivered, or the thread is gone
    }
    if (!waiting || now_ns() >= deadline) break;
    struct timespec pause = {0, poll_interval_ns};
    ::nanosleep(&pause, nullptr);
  }

  // Only if no one replaced it meanwhile.
  struct sigaction current;
  if (sigaction(wake_signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == wake.sa_handler)
    sigaction(wake_signal, &saved, nullptr);
}

}  // namespace handover
