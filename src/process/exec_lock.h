// The lock that keeps hand-overs apart, one for the whole process.
#pragma once

namespace handover {

// Held for its lifetime; blocks until it is free. Every copy of this module
// that the process has loaded (two installed versions of the package, say)
// takes the same lock: a flock(2) on the process's own /proc directory,
// which each copy opens for itself, so two holders conflict whichever copy
// and thread they are in, while other processes have directories of their
// own. A mutex of this copy comes first, so that threads of one copy queue
// there and not in the kernel. Without /proc (or flock), only that mutex
// remains, and calls through different copies are not kept apart.
//
// The descriptor is close-on-exec: a successful exec drops the lock.
class exec_lock {
 public:
  exec_lock() noexcept;
  ~exec_lock();
  exec_lock(const exec_lock&) = delete;
  exec_lock& operator=(const exec_lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace handover
