#include "process/exec_preparation.h"

#include <fcntl.h>

namespace handover {

namespace {

extern "C" void ignore_signal(int) {}

}  // namespace

exec_preparation::exec_preparation() noexcept {
  for (int fd = 0; fd < stdio_count; ++fd) {
    int descriptor_flags = ::fcntl(fd, F_GETFD);
    if (descriptor_flags == -1) continue;  // not open: nothing to inherit
    if ((descriptor_flags & FD_CLOEXEC) != 0 &&
        ::fcntl(fd, F_SETFD, descriptor_flags & ~FD_CLOEXEC) != -1)
      stdio_[fd].descriptor_flags = descriptor_flags;
    // 1 and 2 often share one open file description: once cleared through
    // one, the other reads as blocking and is left alone.
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags != -1 && (status_flags & O_NONBLOCK) != 0 &&
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != -1)
      stdio_[fd].status_flags = status_flags;
  }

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
  for (int i = signal_count - 1; i >= 0; --i)
    if (action_changed_[i]) sigaction(signals[i], &saved_action_[i], nullptr);
  for (int fd = stdio_count - 1; fd >= 0; --fd) {
    if (stdio_[fd].status_flags != -1) ::fcntl(fd, F_SETFL, stdio_[fd].status_flags);
    if (stdio_[fd].descriptor_flags != -1) ::fcntl(fd, F_SETFD, stdio_[fd].descriptor_flags);
  }
}

}  // namespace handover
