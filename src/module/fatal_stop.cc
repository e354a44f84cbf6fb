#include "module/fatal_stop.h"

#include <signal.h>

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
  // The runtime's own SIGABRT handler would report a crash of its own (Bun
  // prints "Bun has crashed"): this stop is the module's, and says so above.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGABRT, &default_action, nullptr);
  std::abort();
}

}  // namespace handover
