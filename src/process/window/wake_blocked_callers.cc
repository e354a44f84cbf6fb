#include "process/window/wake_blocked_callers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <iterator>

#include "module/number_text.h"
#include "process/window/proc_directory.h"
#include "process/window/small_list.h"

namespace handover {

namespace {

// The system calls that sleep on a blocking descriptor until it is ready
// and give EAGAIN on a non-blocking one; the descriptor is their first
// argument (sendfile's first is the one written to).
constexpr long blocking_calls[] = {
    SYS_read,   SYS_readv,    SYS_pread64, SYS_preadv,   SYS_preadv2,  SYS_recvfrom, SYS_recvmsg,
    SYS_recvmmsg, SYS_write,  SYS_writev,  SYS_pwrite64, SYS_pwritev,  SYS_pwritev2, SYS_sendto,
    SYS_sendmsg, SYS_sendmmsg, SYS_sendfile, SYS_accept, SYS_accept4, SYS_connect,
};
static_assert(std::size(blocking_calls) == 20 && blocking_calls[0] == SYS_read);

// How often a thread seen running is looked at again. Not after yielding
// the processor: on a machine with more busy threads than processors, that
// gives it to one of them for a whole time slice.
constexpr int running_looks = 1;

constexpr int wake_signal = SIGURG;
// Long enough for a thread that waits its turn on a busy machine.
constexpr long long wait_bound_ns = 500'000'000;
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

// The files of this process's threads, read through /proc/self/task, or,
// once that descriptor has had to go for want of another (a full table),
// through the lock's /proc/self/fd, whose parent holds them too (or
// /proc/self where there is no such lock).
class task_files {
 public:
  task_files(int tasks, int fd_directory) noexcept : tasks_(tasks), fd_directory_(fd_directory) {}
  ~task_files() { give_up_tasks(); }
  task_files(const task_files&) = delete;
  task_files& operator=(const task_files&) = delete;

  int tasks() const noexcept { return tasks_; }
  void give_up_tasks() noexcept {
    if (tasks_ != -1) ::close(tasks_);
    tasks_ = -1;
  }

  // The text of the thread's file NAME, cut to fit, NUL-terminated; false
  // if it cannot be read. With `kept`, the file stays open there, to be read
  // again with read_again (-1 where it is not kept).
  template <std::size_t Size>
  bool read(int tid, const char* name, char (&text)[Size], int* kept = nullptr) noexcept {
    if (kept != nullptr) *kept = -1;
    int fd = open(tid, name);
    if (fd == -1 && tasks_ != -1 && (errno == EMFILE || errno == ENFILE)) {
      give_up_tasks();
      fd = open(tid, name);
    }
    if (fd == -1) return false;
    bool got = read_again(fd, text);
    if (kept != nullptr && got) *kept = fd;
    else ::close(fd);
    return got;
  }

  // A /proc file read from its start: the kernel makes its text anew for a
  // read at offset 0, so a kept descriptor needs no seek first.
  template <std::size_t Size>
  static bool read_again(int fd, char (&text)[Size]) noexcept {
    long got;
    do got = ::syscall(SYS_pread64, fd, text, Size - 1, 0L);
    while (got == -1 && errno == EINTR);
    if (got < 0) return false;
    text[got] = '\0';
    return true;
  }

 private:
  int open(int tid, const char* name) noexcept {
    char path[64];
    char* at = path + sizeof path;
    auto put = [&at](const char* text) {
      for (std::size_t n = std::strlen(text); n > 0; --n) *--at = text[n - 1];
    };
    *--at = '\0';
    put(name);
    *--at = '/';
    at = decimal_before(at, static_cast<unsigned>(tid));
    int base = tasks_ != -1 ? tasks_ : fd_directory_ != -1 ? fd_directory_ : AT_FDCWD;
    put(tasks_ != -1 ? "" : fd_directory_ != -1 ? "../task/" : "/proc/self/task/");
    return ::openat(base, at, O_RDONLY | O_CLOEXEC);
  }

  int tasks_;
  int fd_directory_;
};

enum class seen { elsewhere, running, on_descriptor };

// From /proc/self/task/TID/syscall: "running", or the call's number and its
// six arguments in hex, or -1 when the thread sleeps outside a system call.
seen where(const char* text, const int* descriptors, std::size_t count) noexcept {
  if (std::strncmp(text, "running", 7) == 0) return seen::running;
  std::uint64_t call, fd;
  if (!read_number(text, call) ||
      std::find(std::begin(blocking_calls), std::end(blocking_calls), static_cast<long>(call)) == std::end(blocking_calls))
    return seen::elsewhere;
  while (*text == ' ') ++text;
  if (!read_number(text, fd, 16)) return seen::elsewhere;
  return std::find(descriptors, descriptors + count, static_cast<int>(fd)) != descriptors + count
             ? seen::on_descriptor
             : seen::elsewhere;
}

// From /proc/self/task/TID/status: whether the mask on the line that starts
// with `name` ("\nSigBlk:", "\nSigPnd:") holds SIGURG.
bool holds_wake_signal(const char* text, const char* name) noexcept {
  const char* line = std::strstr(text, name);
  if (line == nullptr) return false;
  line += std::strlen(name);
  while (*line == '\t' || *line == ' ') ++line;
  std::uint64_t mask;
  return read_number(line, mask, 16) && (mask >> (wake_signal - 1) & 1) != 0;
}

// From /proc/self/task/TID/status: whether the thread is in a tracer's stop.
bool in_tracing_stop(const char* text) noexcept {
  const char* line = std::strstr(text, "\nState:");
  if (line == nullptr) return false;
  line += 7;
  while (*line == '\t' || *line == ' ') ++line;
  return *line == 't';
}

long long now_ns() noexcept {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Whether /proc shows the threads of this process as the kernel runs them:
// a thread that reads its own syscall file is in pread64(2) there, the call
// that read_again makes. Under a user-mode emulator (qemu-user runs an arm64
// build on x64) the files show the host's calls and the emulator's own
// threads, which are not to be signalled, so nothing is woken there. Once
// seen, it holds for the life of the process, and is not read again.
std::atomic<bool> seen_as_they_run{false};
bool tasks_seen_as_they_run(task_files& files, int self) noexcept {
  if (seen_as_they_run.load(std::memory_order_relaxed)) return true;
  char call[160];
  if (!files.read(self, "syscall", call)) return false;
  const char* at = call;
  std::uint64_t number;
  bool seen = read_number(at, number) && number == SYS_pread64;
  if (seen) seen_as_they_run.store(true, std::memory_order_relaxed);
  return seen;
}

// The context switches of the other threads: a thread makes one each time it
// leaves its processor, to sleep (voluntary) or preempted (involuntary). The
// process's count, which keeps those of threads that ended, less this
// thread's, which may grow between the two reads: read in the order that can
// then only make the figure lower at a look and higher after it. -1
// where the kernel does not tell. (The system call itself, whose struct the
// C library's matches on the 64-bit targets served.)
enum class reading { before, after };
long long switches_of_others(reading when) noexcept {
  struct rusage process, thread;
  auto usage = [](int who, struct rusage* into) { return ::syscall(SYS_getrusage, who, into) == 0; };
  bool got = when == reading::before ? usage(RUSAGE_SELF, &process) && usage(RUSAGE_THREAD, &thread)
                                     : usage(RUSAGE_THREAD, &thread) && usage(RUSAGE_SELF, &process);
  return got ? static_cast<long long>(process.ru_nvcsw + process.ru_nivcsw) - (thread.ru_nvcsw + thread.ru_nivcsw)
             : -1;
}

// How long a thread past the kernel's look at the flag, and on its
// processor throughout, may take to be asleep: some instructions, and an
// interrupt or two.
constexpr long long settle_ns = 10'000;

// The other threads' count as the last look at every thread began; -1
// before the first.
std::atomic<long long> count_at_last_look{-1};

// Whether no other thread has left its processor since every thread was
// last looked at. Each that was asleep then on a descriptor of that window was
// found; one that has fallen asleep since, or was preempted since, counted a
// switch. One that has looked at a flag of this window and is not asleep yet
// has been on its processor ever since, so it is asleep, or has counted, a
// moment later, which it is given. A count of none is no answer: it is what
// a kernel that does not keep it gives.
bool none_left_since_last_look() noexcept {
  const long long before = count_at_last_look.load(std::memory_order_relaxed);
  if (before <= 0) return false;
  const long long until = now_ns() + settle_ns;
  do
    if (switches_of_others(reading::after) != before) return false;
  while (now_ns() < until);
  return true;
}

// The threads of this process but the calling one.
void list_other_threads(int tasks, int self, small_list<int, 16>& threads) noexcept {
  proc_directory listing(tasks, proc_directory::borrow{});
  for (int tid; (tid = listing.next()) != -1;)
    if (tid != self) threads.push_back(tid);
}

// Of `threads`, those asleep in a blocking call on one of the descriptors.
void find_sleepers(task_files& files, const small_list<int, 16>& threads, const int* descriptors,
                   std::size_t count, small_list<int, 16>& targets) noexcept {
  // Each with its syscall file kept open, where a descriptor is free, for
  // the looks again.
  struct running_thread {
    int tid;
    int fd;
  };
  small_list<running_thread, 16> running;
  for (int tid : threads) {
    char call[160];
    int kept;
    // A thread whose state cannot be read may be asleep in such a call too.
    seen state = files.read(tid, "syscall", call, &kept) ? where(call, descriptors, count)
                                                         : seen::on_descriptor;
    if (state == seen::on_descriptor) targets.push_back(tid);
    if (state == seen::running) running.push_back({tid, kept});
    else if (kept != -1) ::close(kept);
  }
  // A thread in the kernel between its look at the flag and its sleep reads
  // as running; given the processor, it is asleep an instant later. One
  // running on in user space, or in some other call, is not to be woken.
  // (-1 marks a thread no longer looked at.)
  for (int look = 0, left = static_cast<int>(running.size()); look < running_looks && left > 0; ++look) {
    for (running_thread& thread : running) {
      if (thread.tid == -1) continue;
      char call[160];
      bool got = thread.fd != -1 ? task_files::read_again(thread.fd, call) : files.read(thread.tid, "syscall", call);
      seen state = got ? where(call, descriptors, count) : seen::elsewhere;  // gone
      if (state == seen::on_descriptor) targets.push_back(thread.tid);
      if (state != seen::running) {
        thread.tid = -1;
        --left;
      }
    }
  }
  for (const running_thread& thread : running)
    if (thread.fd != -1) ::close(thread.fd);
}

// Until each signal has been delivered: its bit leaves the thread's pending
// set once the kernel has taken it, and, unless a tracer stops the thread
// there, the handler is chosen at once, after which the disposition may
// change without the signal reaching another handler. (-1: no longer waited for.)
void wait_for_delivery(task_files& files, small_list<int, 16>& targets) noexcept {
  const long long deadline = now_ns() + wait_bound_ns;
  for (;;) {
    bool waiting = false;
    for (int& tid : targets) {
      if (tid == -1) continue;
      char status[4096];
      if (files.read(tid, "status", status) &&
          (holds_wake_signal(status, "\nSigPnd:") || in_tracing_stop(status)))
        waiting = true;
      else
        tid = -1;  // delivered, or the thread is gone
    }
    if (!waiting || now_ns() >= deadline) break;
    struct timespec pause = {0, poll_interval_ns};
    ::nanosleep(&pause, nullptr);
  }
}

// Signals each target that does not block SIGURG (the signal would wait,
// pending, until after the disposition is back), then puts it back.
void signal_targets(task_files& files, small_list<int, 16>& targets) noexcept {
  bool any = false;
  for (int& tid : targets) {
    char status[4096];
    if (files.read(tid, "status", status) && holds_wake_signal(status, "\nSigBlk:")) tid = -1;
    else any = true;
  }
  if (!any) return;

  struct sigaction wake = wake_action();
  struct sigaction saved;
  if (sigaction(wake_signal, &wake, &saved) != 0) return;
  const int pid = ::getpid();
  for (int& tid : targets)
    if (tid != -1 && ::syscall(SYS_tgkill, pid, tid, wake_signal) != 0) tid = -1;  // ESRCH: it ended meanwhile
  wait_for_delivery(files, targets);

  // Only if no one replaced it meanwhile.
  struct sigaction current;
  if (sigaction(wake_signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == wake.sa_handler)
    sigaction(wake_signal, &saved, nullptr);
}

}  // namespace

void wake_blocked_callers(int fd_directory, int tasks, const int* descriptors,
                          std::size_t count) noexcept {
  if (tasks == -1) return;
  task_files files(tasks, fd_directory);
  if (none_left_since_last_look()) return;
  // Before the listing: a thread that leaves its processor after it, looked
  // at or not, makes the next failure look again.
  count_at_last_look.store(switches_of_others(reading::before), std::memory_order_relaxed);
  const int self = static_cast<int>(::syscall(SYS_gettid));
  small_list<int, 16> threads;
  list_other_threads(tasks, self, threads);
  if (threads.empty() || !tasks_seen_as_they_run(files, self)) return;
  small_list<int, 16> targets;
  find_sleepers(files, threads, descriptors, count, targets);
  signal_targets(files, targets);
}

}  // namespace handover
