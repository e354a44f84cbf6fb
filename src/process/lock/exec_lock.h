// The lock that keeps hand-overs apart, one for the whole process.
#pragma once

#include <cstdint>
#include <utility>

#include "module/call_error.h"

namespace handover {

// Held for its lifetime; blocks until it is free. Every copy of this module
// that the process has loaded (two installed versions of the package, say)
// and every thread takes the same lock, and nothing outside the process can
// take it: a process of another user must never be able to stall a
// hand-over. It is a mutex of this copy, so that the threads of one copy
// queue there, then one of two locks that all copies share:
//
//  - A flock(2) on /proc/self/fd, a directory of mode 0500 that only the
//    process's own threads may open once it is not dumpable, and no other
//    user ever. It is taken only when what was opened is this process's own
//    directory on a real procfs, never on a tmpfs over /proc, a /proc/self
//    that leads to another process, or a /proc of a pid namespace that does
//    not show this process.
//  - Where that cannot be had, a lock word in a page at a fixed address that
//    every copy finds or makes (see exec_lock.cc): memory of the process,
//    which no other process can reach without the right to ptrace it. It
//    needs memfd_create(2), and one of the candidate addresses free or
//    already holding the page.
//
// Every copy in a process sees the same /proc, and so takes the same one.
// Calls through different copies go unserialised only when neither is
// there: no usable /proc and, say, a seccomp filter that refuses
// memfd_create; or when /proc comes or goes between their calls. A table of
// descriptors too full to open what the lock needs never sends a copy to the
// other lock: the call fails instead, with EMFILE or ENFILE.
//
// With the lock comes /proc/self/task, opened before the hand-over changes
// anything, so that the wake-up after a failed exec has its descriptor
// however full the table is by then (see wake_blocked_callers.h).
//
// Nothing of it outlives an exec: the page goes with the old image, and the
// descriptors are close-on-exec and never one of 0 to 2.
class exec_lock {
 public:
  // Blocks until the lock is free. Fails, holding nothing, only where the
  // process has no descriptor to spare for it (EMFILE, ENFILE), as system
  // call "open".
  [[nodiscard]] static result<exec_lock> take() noexcept;
  exec_lock(exec_lock&& other) noexcept
      : held_(std::exchange(other.held_, false)),
        word_(std::exchange(other.word_, nullptr)),
        fd_(std::exchange(other.fd_, -1)),
        tasks_(std::exchange(other.tasks_, -1)),
        open_count_(other.open_count_) {}
  ~exec_lock();
  exec_lock(const exec_lock&) = delete;
  exec_lock& operator=(const exec_lock&) = delete;
  exec_lock& operator=(exec_lock&&) = delete;

  // The locked /proc/self/fd, checked to be this process's own, or -1 where
  // the lock is not that; and how many descriptors were open when it was
  // checked, which Linux 6.2 and later give as the directory's size (0
  // before).
  int fd_directory() const noexcept { return fd_; }
  std::uint64_t open_count() const noexcept { return open_count_; }

  // /proc/self/task, or -1 where it cannot be opened (no /proc); the caller
  // owns it from here on.
  [[nodiscard]] int release_task_directory() noexcept { return std::exchange(tasks_, -1); }

 private:
  exec_lock() noexcept = default;

  bool held_ = false;              // this copy's mutex
  std::uint32_t* word_ = nullptr;  // the shared word, when held
  int fd_ = -1;                    // the locked /proc/self/fd, when held
  int tasks_ = -1;                 // /proc/self/task, until released
  std::uint64_t open_count_ = 0;
};

}  // namespace handover
