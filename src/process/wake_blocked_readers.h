// Waking the threads that a failed hand-over may have left asleep in a read.
#pragma once

#include <cstddef>

namespace handover {

// While a hand-over is prepared, the descriptors it passes on are blocking
// for every thread, as O_NONBLOCK belongs to the open file description. A
// thread of this process that reads one of them just then, node's own event
// loop on stdin say, finds nothing to read and goes to sleep in read(2); put
// back, the flag does not wake it, and it sleeps until input comes, which may
// be never. Call this after O_NONBLOCK is back on `descriptors`: it finds the
// threads that may be asleep so (in a read-like call on one of them, or
// running, which may mean past the kernel's look at the flag and not yet
// asleep) and interrupts each with SIGURG, under a no-op handler with
// SA_RESTART. The read starts again, now sees O_NONBLOCK, and gives EAGAIN,
// which the reader expects of a non-blocking descriptor; EINTR never reaches
// it. SIGURG is ignored by default and sent by nothing else here.
//
// It waits, at most 50 ms, until each signal has been delivered, then puts
// SIGURG's disposition back, so that a handler of the program's own never
// sees these signals. Threads that block SIGURG are left alone, as the
// signal would wait for them, pending, until after the disposition is back.
//
// Reads /proc/self/task; without it, does nothing. Takes the hand-over's
// lock for granted, as SIGURG's disposition belongs to the whole process.
void wake_blocked_readers(const int* descriptors, std::size_t count) noexcept;

}  // namespace handover
