#include "process/exec_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace handover {

namespace {

// Statically initialised: no constructor runs, and no C++ runtime is needed.
pthread_mutex_t copy_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

exec_lock::exec_lock() noexcept {
  pthread_mutex_lock(&copy_lock);
  fd_ = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ == -1) return;
  // Never one of 0, 1 and 2 (one of them closed): the preparation would make
  // it inheritable, and the new program would hold the lock for good.
  if (fd_ < 3) {
    int high = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    ::close(fd_);
    fd_ = high;
    if (fd_ == -1) return;
  }
  int outcome;
  do outcome = ::flock(fd_, LOCK_EX);
  while (outcome == -1 && errno == EINTR);
  if (outcome == -1) {
    ::close(fd_);
    fd_ = -1;
  }
}

exec_lock::~exec_lock() {
  // Closing the only descriptor of the open file description unlocks it.
  if (fd_ != -1) ::close(fd_);
  pthread_mutex_unlock(&copy_lock);
}

}  // namespace handover
