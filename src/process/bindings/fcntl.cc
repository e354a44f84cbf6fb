/*
 * Both overloads hand the system call's return value straight to one helper, which passes on
 * everything but -1.
 */
#include "process/bindings/fcntl.h"

#include <fcntl.h>

#include <cerrno>

#include "process/system/system_call_failure.h"

namespace handover {

namespace {

result<int> checked(int outcome) noexcept {
  if (outcome != -1) return outcome;
  return failure(system_call_failure("fcntl", errno));
}

}  // namespace

// Without the leading :: the name would find these overloads instead.
result<int> fcntl(int fd, int command) noexcept { return checked(::fcntl(fd, command)); }

result<int> fcntl(int fd, int command, int argument) noexcept {
  return checked(::fcntl(fd, command, argument));
}

}  // namespace handover
