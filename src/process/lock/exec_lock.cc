#include "process/lock/exec_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "module/number_text.h"
#include "process/system/file_status.h"
#include "process/system/system_call_failure.h"

// Older C library headers (glibc 2.17 for arm64) lack these; the values are
// the kernel's ABI.
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif
#ifndef MFD_CLOEXEC
#define MFD_CLOEXEC 0x0001U
#endif
#ifndef SYS_memfd_create
#if defined(__x86_64__)
#define SYS_memfd_create 319
#elif defined(__aarch64__)
#define SYS_memfd_create 279
#endif
#endif

namespace handover {

namespace {

// Statically initialised: no constructor runs, and no C++ runtime is needed.
// Built with glibc's headers, it also serves musl: the initializer is all
// zero bytes for both, and glibc's type is never the smaller (on arm64 musl
// uses the first 40 of its 48 bytes).
pthread_mutex_t copy_lock = PTHREAD_MUTEX_INITIALIZER;
static_assert(sizeof(pthread_mutex_t) >= 40, "at least musl's pthread_mutex_t");

// The errors of a descriptor table with no room: the one failure that stops
// the lock from being taken, rather than sending it elsewhere.
bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE; }

// A descriptor opened as `fd`, moved above 2 where it landed on one of them
// (one of 0, 1 and 2 closed): the preparation would make it inheritable, and
// the new program would hold it for good. -1 with errno set on failure.
int above_stdio(int fd) {
  if (fd == -1 || fd >= 3) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  ::close(fd);
  errno = e;
  return high;
}

// ---- The lock page -------------------------------------------------------
// Copies share no symbol, so they meet at an address: the first of the list
// that is free, where MAP_FIXED_NOREPLACE lets only one mapping have it, or
// that holds the page, known by its tag; any other is left alone. The memfd
// is tagged before it is mapped, so no copy sees a half-made page; the
// mapping is private, so a forked child has its own. It is never unmapped.

// Far from where anything of the process lands on its own: above the end of
// a heap grown by brk(2), below where mmap(2) places mappings of its own
// choice, top down, and outside AddressSanitizer's shadow memory, which a
// sanitizer build maps at start-up. Each is aligned to the largest page size
// (64 KiB on arm64).
#if defined(__x86_64__)
// 20 to 70 TiB: above ASan's shadow (which ends at 16 TiB), far below the
// executable (about 85 TiB) and the mmap base (about 127 TiB).
constexpr std::uintptr_t page_addresses[] = {
    0x1495'6ae0'0000, 0x1b3c'5e40'0000, 0x21e2'37a0'0000, 0x2871'd060'0000,
    0x2f0c'8b20'0000, 0x35a7'45e0'0000, 0x3c52'f8c0'0000, 0x42e9'b380'0000,
};
constexpr std::uintptr_t address_limit = std::uintptr_t{1} << 47;
constexpr std::uintptr_t sanitizer_shadow[] = {0x7fff'8000, 0x1000'7fff'8000};
#elif defined(__aarch64__)
// 18 to 58 GiB: within the smallest arm64 address space (39 bits) and below
// ASan's shadow there (from 64 GiB).
constexpr std::uintptr_t page_addresses[] = {
    0x4'8e6a'0000, 0x5'f2b4'0000, 0x7'6b1e'0000, 0x8'd3c8'0000,
    0xa'4752'0000, 0xb'b59c'0000, 0xd'2e06'0000, 0xe'9a70'0000,
};
constexpr std::uintptr_t address_limit = std::uintptr_t{1} << 39;
constexpr std::uintptr_t sanitizer_shadow[] = {std::uintptr_t{1} << 36, address_limit};
#else
#error "no lock page addresses for this architecture"
#endif
constexpr std::size_t page_address_count = sizeof page_addresses / sizeof page_addresses[0];

consteval bool usable_addresses() {
  for (std::size_t i = 0; i < page_address_count; ++i) {
    std::uintptr_t at = page_addresses[i];
    if (at % 0x1'0000 != 0 || at >= address_limit) return false;
    if (at >= sanitizer_shadow[0] && at < sanitizer_shadow[1]) return false;
    if (i > 0 && at <= page_addresses[i - 1]) return false;
  }
  return true;
}
static_assert(page_address_count == 8 && usable_addresses(),
              "eight ascending addresses, 64 KiB aligned, in the address space, outside the shadow");

// Changing the layout needs a new tag: copies of different versions must
// not read each other's pages differently.
constexpr char page_tag[16] = {'h', 'a', 'n', 'd', 'o', 'v', 'e', 'r',
                               ' ', 'l', 'o', 'c', 'k', ' ', 'v', '1'};

struct lock_page {
  char tag[sizeof page_tag];
  // 0: free; 1: held; 2: held, and others may wait in futex(2).
  std::uint32_t word;
};
static_assert(offsetof(lock_page, word) == 16 && sizeof(lock_page) == 20);

// Found once per copy, under copy_lock; a copy that finds no page, or no
// memfd, does not look again.
lock_page* shared_page = nullptr;
bool page_looked_up = false;

// A memfd that holds the tag, or -1; `shortage` set where there was no
// descriptor for it.
int tagged_memfd(std::size_t length, int& shortage) {
  int fd = above_stdio(static_cast<int>(::syscall(SYS_memfd_create, "handover-exec-lock", MFD_CLOEXEC)));
  if (fd == -1) {
    if (out_of_descriptors(errno)) shortage = errno;
    return -1;
  }
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
      ::pwrite(fd, page_tag, sizeof page_tag, 0) != static_cast<ssize_t>(sizeof page_tag)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `address` starts with the tag, read through a pipe, whose write
// fails with EFAULT where a plain read of an unreadable address would fault
// (process_vm_readv(2) is refused by some seccomp profiles, and qemu-user
// does not map the addresses it is given). No pipe for want of descriptors
// sets `shortage`.
bool holds_tag(std::uintptr_t address, int& shortage) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    if (out_of_descriptors(errno)) shortage = errno;
    return false;
  }
  char seen[sizeof page_tag];
  // Far below the pipe's capacity: neither call can block.
  bool holds = ::write(ends[1], reinterpret_cast<const void*>(address), sizeof seen) ==
                   static_cast<ssize_t>(sizeof seen) &&
               ::read(ends[0], seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) &&
               std::memcmp(seen, page_tag, sizeof seen) == 0;
  ::close(ends[0]);
  ::close(ends[1]);
  return holds;
}

// The page, or null; null with `shortage` set when the walk could not be
// made for want of descriptors, which a later call may have.
lock_page* find_or_map_page(int& shortage) {
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return nullptr;
  auto length = static_cast<std::size_t>(page_size);
  int fd = -1;  // made at the first address without the page
  bool can_map = true;  // false once memfd_create has failed: only look then
  lock_page* found = nullptr;
  for (std::uintptr_t address : page_addresses) {
    auto* at = reinterpret_cast<void*>(address);
    if (holds_tag(address, shortage)) {
      found = static_cast<lock_page*>(at);
      break;
    }
    if (shortage != 0) break;
    if (can_map && fd == -1) can_map = (fd = tagged_memfd(length, shortage)) != -1;
    if (shortage != 0) break;
    if (!can_map) continue;
    void* mapped = ::mmap(at, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
    if (mapped == at) {
      found = static_cast<lock_page*>(at);
      break;
    }
    // A kernel older than 4.17 takes the address as a hint and maps
    // elsewhere when it is taken.
    if (mapped != MAP_FAILED) ::munmap(mapped, length);
    // Taken, perhaps by another copy an instant ago: look once more.
    if (holds_tag(address, shortage)) {
      found = static_cast<lock_page*>(at);
      break;
    }
    if (shortage != 0) break;
  }
  if (fd != -1) ::close(fd);  // the mapping keeps the memfd
  return found;
}

long futex(std::uint32_t* word, int operation, std::uint32_t value) {
  return ::syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// A lock word as in Drepper's "Futexes Are Tricky" (mutex 2).
void lock_word(std::uint32_t* word) {
  std::atomic_ref<std::uint32_t> state(*word);
  std::uint32_t seen = 0;
  if (state.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
  if (seen != 2) seen = state.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    futex(word, FUTEX_WAIT_PRIVATE, 2);  // returns at once if no longer 2
    seen = state.exchange(2, std::memory_order_acquire);
  }
}

void unlock_word(std::uint32_t* word) {
  std::atomic_ref<std::uint32_t> state(*word);
  if (state.exchange(0, std::memory_order_release) == 2) futex(word, FUTEX_WAKE_PRIVATE, 1);
}

// ---- The /proc lock ------------------------------------------------------

// Whether `fd`, opened as /proc/self/fd, is this process's own descriptor
// directory on a procfs, and its size. Only a mount can make /proc/self lead
// elsewhere (a tmpfs over /proc, something over a directory of it), so the
// directory must be on the very mount at /proc, by its mount id (Linux 5.8);
// before, its entry for `fd` must lead back to it.
bool is_own_fd_directory(int fd, std::uint64_t& size) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != PROC_SUPER_MAGIC) return false;
  // Where statx is refused, this lock is not taken.
  struct statx opened, other;
  if (descriptor_status(fd, STATX_INO | STATX_SIZE | STATX_MNT_ID, opened) != 0) return false;
  if ((opened.stx_mask & STATX_MNT_ID) != 0) {
    if (file_status(AT_FDCWD, "/proc", 0, STATX_MNT_ID, other) != 0 ||
        (other.stx_mask & STATX_MNT_ID) == 0 || other.stx_mnt_id != opened.stx_mnt_id)
      return false;
  } else {
    char name[12] = {};
    const char* entry = decimal_before(name + sizeof name - 1, static_cast<unsigned>(fd));
    if (file_status(fd, entry, 0, STATX_INO, other) != 0 || identity_of(opened) != identity_of(other))
      return false;
  }
  size = (opened.stx_mask & STATX_SIZE) != 0 ? opened.stx_size : 0;
  return true;
}

// /proc/self/fd locked with flock(2), or -1; and its size. -1 with
// `shortage` set where there was no descriptor to open it with.
int lock_fd_directory(std::uint64_t& size, int& shortage) {
  int fd = above_stdio(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd == -1) {
    if (out_of_descriptors(errno)) shortage = errno;
    return -1;
  }
  if (!is_own_fd_directory(fd, size)) {
    ::close(fd);
    return -1;
  }
  int outcome;
  do outcome = ::flock(fd, LOCK_EX);
  while (outcome == -1 && errno == EINTR);
  if (outcome == -1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

result<exec_lock> exec_lock::take() noexcept {
  exec_lock lock;
  pthread_mutex_lock(&copy_lock);
  lock.held_ = true;
  // The flock where this process's /proc serves, else the lock word. Every
  // copy sees the same /proc and takes the same one; a copy short of a
  // descriptor for /proc fails rather than run beside one holding the flock.
  int shortage = 0;
  lock.fd_ = lock_fd_directory(lock.open_count_, shortage);
  if (shortage != 0) return failure(system_call_failure("open", shortage));
  if (lock.fd_ == -1) {
    if (!page_looked_up) {
      shared_page = find_or_map_page(shortage);
      if (shortage != 0) return failure(system_call_failure("open", shortage));
      page_looked_up = true;
    }
    if (shared_page != nullptr) {
      lock.word_ = &shared_page->word;
      lock_word(lock.word_);
    }
  }
  // Through the locked directory, which is this process's own, where it is
  // held.
  lock.tasks_ = above_stdio(lock.fd_ != -1
                                ? ::openat(lock.fd_, "../task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.tasks_ == -1 && out_of_descriptors(errno)) return failure(system_call_failure("open", errno));
  return lock;
}

exec_lock::~exec_lock() {
  if (tasks_ != -1) ::close(tasks_);
  // Closing the only descriptor of the open file description unlocks it.
  if (fd_ != -1) ::close(fd_);
  if (word_ != nullptr) unlock_word(word_);
  if (held_) pthread_mutex_unlock(&copy_lock);
}

}  // namespace handover
