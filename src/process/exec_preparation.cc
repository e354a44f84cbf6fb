#include "process/exec_preparation.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "process/proc_directory.h"
#include "process/wake_blocked_callers.h"

namespace handover {

namespace {

extern "C" void ignore_signal(int) {}

// The file that `fd` names, by device and inode, from the statx system call
// (glibc's stat symbols are newer than the oldest glibc served); false where
// it cannot be read.
bool identify(int fd, std::uint32_t& major, std::uint32_t& minor, std::uint64_t& inode) noexcept {
  struct statx st;
  if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0 || (st.stx_mask & STATX_INO) == 0)
    return false;
  major = st.stx_dev_major;
  minor = st.stx_dev_minor;
  inode = st.stx_ino;
  return true;
}

// Where the number of open descriptors is not known (before Linux 6.2), the
// numbers are probed one by one until this many in a row are closed.
constexpr int probe_gap = 8;

// Adds to `inherited` every descriptor above 2 that the exec passes on
// (FD_CLOEXEC clear), other than the listing's own, and puts the descriptor
// flags of those of 0, 1 and 2 that it looks at into `stdio_flags` (-1 where
// closed). A listing of /proc/self/fd costs the kernel an inode for each
// entry the first time, some microseconds each, where fcntl(2) on a number
// costs a fraction of one: so the numbers from 0 up are probed, as many as
// there are open descriptors (dense, as node's are), and the listing gives
// only those above, from its offset there. Between them they cover every
// number, so every descriptor open throughout is found, whatever its number
// (a shell may leave one at 251) and however the count changed meanwhile.
// Without the count, the probe goes on while the numbers are dense; without
// /proc, the probe alone finds those.
void find_inherited(proc_directory& descriptors, std::uint64_t open_count,
                    small_list<int, 16>& inherited, int (&stdio_flags)[3]) noexcept {
  const int own = descriptors.descriptor();
  auto is_open = [&](int fd) {
    int descriptor_flags = ::fcntl(fd, F_GETFD);
    if (fd < 3) stdio_flags[fd] = descriptor_flags;
    if (descriptor_flags == -1) return false;
    if (fd >= 3 && fd != own && (descriptor_flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
    return true;
  };
  int next = 0;
  if (open_count > 0) {
    const auto below = static_cast<int>(std::min<std::uint64_t>(open_count, INT_MAX));
    for (; next < below; ++next) static_cast<void>(is_open(next));
  } else {
    for (int closed = 0; closed < probe_gap; ++next) closed = is_open(next) ? 0 : closed + 1;
  }
  // Where the offset cannot be set, the whole listing comes, and what the
  // probe saw is passed over.
  static_cast<void>(descriptors.seek(next + 2L));
  for (int fd; (fd = descriptors.next()) != -1;)
    if (fd >= next) is_open(fd);
}

}  // namespace

void exec_preparation::prepare_descriptor(int fd, int descriptor_flags) noexcept {
  descriptor_change change = {fd, false, false, false, 0, 0, 0};
  if (descriptor_flags == not_read) descriptor_flags = ::fcntl(fd, F_GETFD);
  if (descriptor_flags == -1) return;  // not open: nothing to inherit
  // Descriptors often share one open file description (1 and 2, a dup of a
  // socket): once cleared through one, the others read as blocking and are
  // left alone.
  int status_flags = ::fcntl(fd, F_GETFL);
  bool close_on_exec = (descriptor_flags & FD_CLOEXEC) != 0;
  bool non_blocking = status_flags != -1 && (status_flags & O_NONBLOCK) != 0;
  if (!close_on_exec && !non_blocking) return;
  // The file, before its flags change: the undo is for it alone.
  change.identified = identify(fd, change.device_major, change.device_minor, change.inode);
  change.made_inheritable = close_on_exec && ::fcntl(fd, F_SETFD, descriptor_flags & ~FD_CLOEXEC) != -1;
  change.made_blocking = non_blocking && ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != -1;
  if (change.made_inheritable || change.made_blocking) changed_.push_back(change);
}

exec_preparation::exec_preparation(exec_lock lock) noexcept : lock_(std::move(lock)) {
  // Every other descriptor that the exec passes on, found before anything is
  // changed, which keeps the search out of the window. The listing of
  // /proc/self/fd finds them whatever their number, where probing each
  // number up to RLIMIT_NOFILE (a million, under node) would take far
  // longer; it leaves no state behind, and the lock keeps the list true
  // against other hand-overs. The lock's own descriptor of it serves where
  // the lock is that.
  small_list<int, 16> inherited;
  // The probe reads the flags of 0, 1 and 2 on its way; a listing that ends
  // early may leave some unread.
  int stdio_flags[stdio_count] = {not_read, not_read, not_read};
  if (int locked = lock_.fd_directory(); locked != -1) {
    proc_directory descriptors(locked, proc_directory::borrow{});
    find_inherited(descriptors, lock_.open_count(), inherited, stdio_flags);
  } else {
    proc_directory descriptors("/proc/self/fd");
    find_inherited(descriptors, 0, inherited, stdio_flags);
  }
  for (int fd = 0; fd < stdio_count; ++fd) prepare_descriptor(fd, stdio_flags[fd]);
  // Found with FD_CLOEXEC clear, the only descriptor flag there is.
  for (int fd : inherited) prepare_descriptor(fd, 0);

  for (int i = 0; i < signal_count; ++i) {
    if (sigaction(signals[i], nullptr, &saved_action_[i]) != 0) continue;
    // A handler of the program's own, or the default, is left as it is.
    if ((saved_action_[i].sa_flags & SA_SIGINFO) != 0 || saved_action_[i].sa_handler != SIG_IGN)
      continue;
    struct sigaction caught = {};
    caught.sa_handler = ignore_signal;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    action_changed_[i] = sigaction(signals[i], &caught, nullptr) == 0;
  }
}

exec_preparation::~exec_preparation() {
  // The signals first: a reader that the wake below sends back into read(2)
  // must find the descriptors as they were, and the signals are cheap.
  for (int i = signal_count - 1; i >= 0; --i) {
    if (!action_changed_[i]) continue;
    struct sigaction current;
    if (sigaction(signals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == ignore_signal)
      sigaction(signals[i], &saved_action_[i], nullptr);
  }

  small_list<int> restored;
  for (const descriptor_change* change = changed_.end(); change != changed_.begin();) {
    --change;
    // Another file on the number now, or none: its flags are another's.
    // (Where the file could not be identified, as the statx system call was
    // refused, the flags alone tell.)
    if (change->identified) {
      std::uint32_t major, minor;
      std::uint64_t inode;
      if (!identify(change->fd, major, minor, inode) || major != change->device_major ||
          minor != change->device_minor || inode != change->inode)
        continue;
    }
    if (change->made_blocking) {
      int status_flags = ::fcntl(change->fd, F_GETFL);
      if (status_flags != -1 && (status_flags & O_NONBLOCK) == 0 &&
          ::fcntl(change->fd, F_SETFL, status_flags | O_NONBLOCK) != -1)
        restored.push_back(change->fd);
    }
    if (change->made_inheritable) {
      int descriptor_flags = ::fcntl(change->fd, F_GETFD);
      if (descriptor_flags != -1 && (descriptor_flags & FD_CLOEXEC) == 0)
        ::fcntl(change->fd, F_SETFD, descriptor_flags | FD_CLOEXEC);
    }
  }
  // Only once every flag is back: a thread woken earlier could go to sleep
  // again on a descriptor still blocking. Still under the lock, so that no
  // other hand-over clears a flag while the sleepers are found.
  int tasks = lock_.release_task_directory();
  if (!restored.empty()) wake_blocked_callers(lock_.fd_directory(), tasks, restored.data(), restored.size());
  else if (tasks != -1) ::close(tasks);
}

}  // namespace handover
