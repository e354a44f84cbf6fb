// What the process must look like for the program that execvp(3) starts, and
// the undoing of it when execvp(3) fails.
//
// Node.js leaves three things that a new program must not inherit:
//  - descriptors 0, 1 and 2 are close-on-exec (libuv marks them at start-up),
//    so the new program would start with no standard streams;
//  - the pipes and sockets that node used are non-blocking, stdio and a
//    listening socket handed on alike: a flag of the open file description,
//    which the new program shares, and whose plain read(2) or accept(2) then
//    fails with EAGAIN;
//  - SIGPIPE and SIGXFSZ are ignored, and an ignored signal stays ignored
//    across exec.
#pragma once

#include <signal.h>

#include <cstdint>

#include "process/exec_lock.h"
#include "process/small_list.h"

namespace handover {

// For its lifetime, holds the process-wide exec lock (taken before, by the
// step that may fail) and the prepared state:
// FD_CLOEXEC cleared on those of 0, 1 and 2 that are open; O_NONBLOCK cleared
// on them and on every other descriptor that the exec passes on (those whose
// FD_CLOEXEC is clear, found in /proc/self/fd, or without it those numbered
// densely from 0); and a no-op handler in place of SIG_IGN for SIGPIPE and
// SIGXFSZ (exec resets a caught signal to its default, and node never sees
// SIGPIPE kill it in the meantime).
//
// Its destructor, which runs only when the exec failed, undoes each change
// that still stands as it was made, bit by bit (a flag or a handler that
// another thread set meanwhile is theirs, and stays), and only on a
// descriptor that still names the file it was made on (another thread may
// have closed it, or dup2'd something else onto it); then wakes the threads
// that may have gone to sleep in a call on a descriptor while it was
// blocking, and unlocks.
//
// The lock keeps concurrent calls from worker threads, and from other copies
// of the module, apart: otherwise one call's undoing could close stdout under
// another's successful exec, or one call could save another's half-made
// changes and restore them.
class exec_preparation {
 public:
  explicit exec_preparation(exec_lock lock) noexcept;
  ~exec_preparation();
  exec_preparation(const exec_preparation&) = delete;
  exec_preparation& operator=(const exec_preparation&) = delete;

 private:
  static constexpr int stdio_count = 3;
  static constexpr int signals[] = {SIGPIPE, SIGXFSZ};
  static constexpr int signal_count = sizeof signals / sizeof signals[0];

  // Makes `fd` inheritable where `descriptor_flags` (what F_GETFD gave, -1
  // for a closed descriptor) has FD_CLOEXEC, reading them first if
  // `not_read`; then blocking.
  static constexpr int not_read = -2;
  void prepare_descriptor(int fd, int descriptor_flags) noexcept;

  exec_lock lock_;  // first in, last out

  struct descriptor_change {
    int fd;
    bool made_inheritable;  // FD_CLOEXEC cleared
    bool made_blocking;     // O_NONBLOCK cleared
    bool identified;        // the file's device and inode read
    std::uint32_t device_major, device_minor;
    std::uint64_t inode;
  };
  small_list<descriptor_change> changed_;
  struct sigaction saved_action_[signal_count];
  bool action_changed_[signal_count] = {};
};

}  // namespace handover
