#include "module/fatal_stop.h"

#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace handover {

void fatal_stop(const char* what) noexcept {
  // write(2) rather than stdio: no buffering to lose at abort, and no locks
  // that a broken process might hold.
  constexpr char prefix[] = "handover: fatal: ";
  iovec parts[] = {
      {const_cast<char*>(prefix), sizeof prefix - 1},
      {const_cast<char*>(what), std::strlen(what)},
      {const_cast<char*>("\n"), 1},
  };
  [[maybe_unused]] ssize_t n = ::writev(STDERR_FILENO, parts, 3);
  std::abort();
}

}  // namespace handover
