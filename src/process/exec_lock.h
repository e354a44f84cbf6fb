// The lock that keeps hand-overs apart, one for the whole process.
#pragma once

#include <cstdint>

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
// memfd_create; or when /proc comes or goes between their calls.
//
// Nothing of it outlives an exec: the page goes with the old image, and the
// descriptor is close-on-exec and never one of 0 to 2.
class exec_lock {
 public:
  exec_lock() noexcept;
  ~exec_lock();
  exec_lock(const exec_lock&) = delete;
  exec_lock& operator=(const exec_lock&) = delete;

  // The locked /proc/self/fd, checked to be this process's own, or -1 where
  // the lock is not that; and how many descriptors were open when it was
  // checked, which Linux 6.2 and later give as the directory's size (0
  // before).
  int fd_directory() const noexcept { return fd_; }
  std::uint64_t open_count() const noexcept { return open_count_; }

 private:
  std::uint32_t* word_ = nullptr;  // the shared word, when held
  int fd_ = -1;                    // the locked /proc/self/fd, when held
  std::uint64_t open_count_ = 0;
};

}  // namespace handover
