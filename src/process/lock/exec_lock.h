// The lock that keeps hand-overs apart, one for the whole process, so that
// one call's undo never takes back what another prepared for its exec.
#pragma once

#include <cstdint>
#include <utility>

#include "module/call_error.h"

namespace handover {

// Held for its lifetime: this copy's mutex, then one lock that every copy of
// the module in the process shares and no other process can take, a flock(2)
// on this process's own /proc/self/fd, or else a word in a page at a fixed
// address (docs/window.md, "The lock"). With it comes /proc/self/task, opened
// before anything changes, for the wake-up after a failed exec. Nothing of
// it outlives an exec: its descriptors are close-on-exec and above 2.
class exec_lock {
 public:
  // Blocks until the lock is free. Fails, holding nothing, as system call
  // "open" where the process has no descriptor to spare for it (EMFILE,
  // ENFILE): a copy short of one must not take the other lock instead.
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
