// What the process must look like for the program that execvp(3) starts, and
// the undoing of it when execvp(3) fails. Node.js leaves 0, 1 and 2
// close-on-exec, its pipes and sockets non-blocking (a flag of the open file
// description, which the new program shares), and SIGPIPE and SIGXFSZ
// ignored, which an exec keeps.
#pragma once

#include <signal.h>

#include <cstdint>

#include "process/lock/exec_lock.h"
#include "process/system/file_status.h"
#include "process/window/small_list.h"

namespace handover {

// For its lifetime holds the lock (taken before, by the step that may fail)
// and the prepared state: 0, 1 and 2 inheritable, every descriptor that the
// exec passes on blocking, a no-op handler in place of SIG_IGN for SIGPIPE
// and SIGXFSZ. The destructor, run only when the exec failed, undoes each
// change that still stands, on the file it was made on, wakes the threads
// that may have slept meanwhile, and unlocks (docs/window.md).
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

  // A no-op handler in place of SIG_IGN, and back where it still stands.
  void catch_ignored_signals() noexcept;
  void restore_signals() noexcept;

  exec_lock lock_;  // first in, last out

  struct descriptor_change {
    int fd;
    bool made_inheritable;  // FD_CLOEXEC cleared
    bool made_blocking;     // O_NONBLOCK cleared
    bool identified;        // the file's device and inode read
    file_identity file;
  };
  // Undoes what still stands of a change; adds the descriptor to `restored`
  // where O_NONBLOCK went back on.
  static void undo(const descriptor_change& change, small_list<int>& restored) noexcept;
  small_list<descriptor_change> changed_;
  struct sigaction saved_action_[signal_count];
  bool action_changed_[signal_count] = {};
};

}  // namespace handover
