/*
 * Calls the C library's fcntl and turns a -1 into an error whose message is built from errno.
 */
#include "process/fcntl.h"

#include <fcntl.h>

#include <cerrno>

#include "process/system_error.h"

namespace handover {

namespace {

result<int> checked(int outcome) noexcept {
  if (outcome != -1) return outcome;
  // Read before the message is put together, as later calls may overwrite errno.
  system_error_code code = system_error(errno);
  return failure(call_error(owned_string::concat(
      {"fcntl failed with code ", system_error_text(code).view()})));
}

}  // namespace

result<int> fcntl(int fd, int command) noexcept { return checked(::fcntl(fd, command)); }

result<int> fcntl(int fd, int command, int argument) noexcept {
  return checked(::fcntl(fd, command, argument));
}

}  // namespace handover
