// The numbered entries of a directory of /proc: the descriptors in
// /proc/self/fd, the threads in /proc/self/task.
#pragma once

#include <cstddef>

namespace handover {

// Opened at construction, closed at destruction, or borrowed from its owner;
// read with getdents64(2) into a buffer inside the object, so no DIR is
// allocated, nothing is kept between calls, and the descriptor is
// close-on-exec. A directory that cannot be opened (no /proc) reads as
// empty: check is_open().
class proc_directory {
 public:
  explicit proc_directory(const char* path) noexcept;
  // The open directory `borrowed`, which stays its owner's.
  struct borrow {};
  proc_directory(int borrowed, borrow) noexcept : fd_(borrowed), owned_(false) {}
  ~proc_directory();
  proc_directory(const proc_directory&) = delete;
  proc_directory& operator=(const proc_directory&) = delete;

  bool is_open() const noexcept { return fd_ != -1; }
  // The directory's own descriptor, which a listing of /proc/self/fd shows.
  int descriptor() const noexcept { return fd_; }

  // The next entry whose name is a number, or -1 at the end (or when the
  // directory cannot be read further).
  int next() noexcept;
  // Goes on from the entry at directory offset `offset`: in /proc/self/fd,
  // descriptor N is at N + 2, after "." and "..". False if it cannot, and
  // the listing goes on from where it was.
  bool seek(long offset) noexcept;

 private:
  int fd_ = -1;
  bool owned_ = true;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
  // Some 80 entries of /proc/self/fd per read.
  alignas(8) char buffer_[2048];
};

}  // namespace handover
