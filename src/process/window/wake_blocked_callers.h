// Waking the threads that a failed hand-over may have left asleep in a call
// on a descriptor it made blocking.
#pragma once

#include <cstddef>

namespace handover {

// A descriptor the window made blocking may hold a thread that expected
// EAGAIN (node reading stdin, writing to a slow pipe, Bun accepting), and
// putting O_NONBLOCK back does not wake it. Call this once the flag is back
// on `descriptors`: each thread found asleep in a read, write, send, receive,
// accept or connect on one of them gets SIGURG under a no-op SA_RESTART
// handler, so its call starts again and gives EAGAIN. Threads elsewhere are
// not signalled, and none is looked at while the kernel's count of the other
// threads' switches has not moved since the last look (docs/window.md).
//
// `tasks` is /proc/self/task, opened with the lock (-1: nothing is woken),
// and is closed here; with no descriptor free, the files are read relative
// to `fd_directory` instead. Runs under the lock: SIGURG's disposition is
// the whole process's, and is put back once the signals are delivered.
void wake_blocked_callers(int fd_directory, int tasks, const int* descriptors,
                          std::size_t count) noexcept;

}  // namespace handover
