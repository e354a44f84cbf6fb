// The lock that keeps hand-overs apart, one for the whole process.
#pragma once

#include <cstdint>

namespace handover {

// Held for its lifetime; blocks until it is free. Every copy of this module
// that the process has loaded (two installed versions of the package, say)
// and every thread takes the same lock, and nothing outside the process can
// take it: a process of another user must never be able to stall a
// hand-over. It is three locks, always taken in this order, so that any two
// holders share at least one of them wherever the system allows:
//
//  1. A mutex of this copy, so that the threads of one copy queue there.
//  2. A lock word in a page at a fixed address that every copy finds or
//     makes (see exec_lock.cc): memory of the process, which no other
//     process can reach without the right to ptrace it. It needs
//     memfd_create(2), and one of the candidate addresses free or already
//     holding the page.
//  3. A flock(2) on /proc/self/fd, a directory of mode 0500 that only the
//     process's own threads may open once it is not dumpable, and no other
//     user ever. It is taken only when what was opened is this process's own
//     directory on a real procfs, never on a tmpfs over /proc, a /proc/self
//     that leads to another process, or a /proc of a pid namespace that does
//     not show this process.
//
// Calls through different copies go unserialised only when neither 2 nor 3
// is there for both: no usable /proc and, say, a seccomp filter that refuses
// memfd_create.
//
// Nothing of it outlives an exec: the page goes with the old image, and the
// descriptor is close-on-exec and never one of 0 to 2.
class exec_lock {
 public:
  exec_lock() noexcept;
  ~exec_lock();
  exec_lock(const exec_lock&) = delete;
  exec_lock& operator=(const exec_lock&) = delete;

 private:
  std::uint32_t* word_ = nullptr;  // the shared word, when held
  int fd_ = -1;                    // the locked /proc/self/fd, when held
};

}  // namespace handover
