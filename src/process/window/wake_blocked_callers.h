// Waking the threads that a failed hand-over may have left asleep in a call
// on a descriptor it made blocking.
#pragma once

#include <cstddef>

namespace handover {

// While a hand-over is prepared, the descriptors it passes on are blocking
// for every thread, as O_NONBLOCK belongs to the open file description. A
// thread of this process that uses one of them just then goes to sleep where
// it expected EAGAIN: node's own event loop reading stdin, writing to a slow
// stdout pipe, or Bun accepting on a listening socket until EAGAIN. Put back,
// the flag does not wake it, and it sleeps until the descriptor is ready,
// which may be never. Call this after O_NONBLOCK is back on `descriptors`.
//
// It signals, with SIGURG under a no-op handler with SA_RESTART, each thread
// found in a read-like, write-like, send, receive, accept or connect call on
// one of them; the call starts again, now sees O_NONBLOCK, and gives EAGAIN
// (or what was done), which its caller expects of a non-blocking descriptor;
// EINTR never reaches it. A thread found running may be past the kernel's
// look at the flag and not yet asleep: it is looked at once more, and
// signalled only if it is then asleep on one of them. Threads in any other
// call, or running on, are left alone, so that nothing else sees EINTR and
// busy threads cost a look each, not a signal each. SIGURG is ignored by
// default and sent by nothing else here.
//
// It waits, at most 500 ms, until each signal has been delivered (left the
// pending set, and the thread out of a tracer's stop, where the kernel has
// taken the signal but not yet its handler), then puts SIGURG's disposition
// back, so that a handler of the program's own does not see these signals.
// Threads that block SIGURG are left alone, as the signal would wait for
// them, pending, until after the disposition is back.
//
// Where no other thread has left its processor (gone to sleep, or been
// preempted) since the wake-up last looked at every thread, none has fallen
// asleep since, and one that has looked at a flag and is not asleep yet is
// still running: once the kernel's count of those switches stays the same
// for a moment more, no thread is looked at.
//
// `tasks` is /proc/self/task, opened before the hand-over began (-1 where
// it could not be: then nothing is woken), and is closed here. Each
// thread's files are read through it; where the table has no descriptor
// left for them, it is closed, and its number serves to read them relative
// to `fd_directory` (the lock's /proc/self/fd, or -1 for /proc/self): so the
// wake-up needs no descriptor beyond those opened with the lock. Takes the
// hand-over's lock for granted, as SIGURG's disposition belongs to the whole
// process.
void wake_blocked_callers(int fd_directory, int tasks, const int* descriptors,
                          std::size_t count) noexcept;

}  // namespace handover
