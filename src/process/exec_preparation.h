// What the process must look like for the program that execvp(3) starts, and
// the undoing of it when execvp(3) fails.
//
// Node.js leaves three things that a new program must not inherit:
//  - descriptors 0, 1 and 2 are close-on-exec (libuv marks them at start-up),
//    so the new program would start with no standard streams;
//  - stdio pipes and sockets that node used are non-blocking, a flag of the
//    open file description that the new program and the rest of its pipeline
//    share, which then fail with EAGAIN;
//  - SIGPIPE and SIGXFSZ are ignored, and an ignored signal stays ignored
//    across exec.
#pragma once

#include <signal.h>

#include "process/exec_lock.h"

namespace handover {

// For its lifetime, holds the process-wide exec lock and the prepared state:
// FD_CLOEXEC and O_NONBLOCK cleared on those of 0, 1 and 2 that are open, and
// a no-op handler in place of SIG_IGN for SIGPIPE and SIGXFSZ (exec resets a
// caught signal to its default, and node never sees SIGPIPE kill it in the
// meantime). Its destructor puts back exactly what it changed, then unlocks.
//
// The lock keeps concurrent calls from worker threads, and from other copies
// of the module, apart: otherwise one call's undoing could close stdout under
// another's successful exec, or one call could save another's half-made
// changes and restore them.
class exec_preparation {
 public:
  exec_preparation() noexcept;
  ~exec_preparation();
  exec_preparation(const exec_preparation&) = delete;
  exec_preparation& operator=(const exec_preparation&) = delete;

 private:
  static constexpr int stdio_count = 3;
  static constexpr int signals[] = {SIGPIPE, SIGXFSZ};
  static constexpr int signal_count = sizeof signals / sizeof signals[0];

  exec_lock lock_;  // first in, last out

  struct stdio_state {
    int descriptor_flags = -1;  // as found, when changed; -1 when left alone
    int status_flags = -1;      // likewise for O_NONBLOCK
  };
  stdio_state stdio_[stdio_count];
  struct sigaction saved_action_[signal_count];
  bool action_changed_[signal_count] = {};
};

}  // namespace handover
