#include "process/window/proc_directory.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstring>

#include "module/number_text.h"

namespace handover {

namespace {

// The head of each record that getdents64(2) fills in (struct
// linux_dirent64; glibc before 2.30 has no getdents64 wrapper), followed by
// the NUL-terminated name.
struct directory_record {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
};
constexpr std::size_t name_offset = offsetof(directory_record, type) + 1;
static_assert(name_offset == 19, "the layout of struct linux_dirent64");

// The entry's name as a number; -1 for ".", ".." and anything else.
int number_of(const char* name) noexcept {
  std::uint64_t value;
  if (!read_number(name, value, 10, INT_MAX) || *name != '\0') return -1;
  return static_cast<int>(value);
}

}  // namespace

proc_directory::proc_directory(const char* path) noexcept
    : fd_(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

proc_directory::~proc_directory() {
  if (fd_ != -1 && owned_) ::close(fd_);
}

bool proc_directory::seek(long offset) noexcept {
  if (fd_ == -1 || ::lseek(fd_, offset, SEEK_SET) != offset) return false;
  offset_ = size_ = 0;
  return true;
}

int proc_directory::next() noexcept {
  if (fd_ == -1) return -1;
  for (;;) {
    if (offset_ == size_) {
      long got;
      do got = ::syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
      while (got == -1 && errno == EINTR);
      if (got <= 0) return -1;
      offset_ = 0;
      size_ = static_cast<std::size_t>(got);
    }
    const char* record = buffer_ + offset_;
    offset_ += reinterpret_cast<const directory_record*>(record)->length;
    if (int number = number_of(record + name_offset); number != -1) return number;
  }
}

}  // namespace handover
