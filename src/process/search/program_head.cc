#include "process/search/program_head.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "process/search/kernel_release.h"

namespace handover {

namespace {

#if defined(__x86_64__)
constexpr unsigned own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned own_machine = EM_AARCH64;
#else
#error "unsupported architecture"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ELF headers are read as little-endian");

// binfmt_script's buffer, BINPRM_BUF_SIZE: 256 bytes since Linux 5.1, 128
// before, when a longer interpreter name was cut short instead of refused.
constexpr std::size_t script_buffer = 256;
constexpr std::size_t old_script_buffer = 128;
static_assert(sizeof(program_head::name) == script_buffer &&
              sizeof(program_head::page) >= script_buffer);

// binfmt_script's own helpers, over [first, last] both included.
bool spacetab(char c) noexcept { return c == ' ' || c == '\t'; }
const char* next_non_spacetab(const char* first, const char* last) noexcept {
  for (; first <= last; ++first)
    if (!spacetab(*first)) return first;
  return nullptr;
}
const char* next_terminator(const char* first, const char* last) noexcept {
  for (; first <= last; ++first)
    if (spacetab(*first) || *first == '\0') return first;
  return nullptr;
}

// The interpreter's name as load_script finds it in the first 256 bytes
// (zero-padded when the file is shorter): after "#!" and any spaces or tabs,
// up to a space, a tab, a NUL or the end of the line. With no newline in the
// buffer, the name must end inside it, or it would be cut short: ENOEXEC.
next_file script_interpreter(const char* page, std::size_t size, char* name) noexcept {
  char buffer[script_buffer] = {};
  std::memcpy(buffer, page, std::min(size, script_buffer));
  if (buffer[0] != '#' || buffer[1] != '!') return {};

  const char* buffer_end = buffer + script_buffer - 1;
  const char* end = static_cast<const char*>(std::memchr(buffer, '\n', script_buffer));
  if (end == nullptr) {
    end = next_non_spacetab(buffer + 2, buffer_end);
    if (end == nullptr || next_terminator(end, buffer_end) == nullptr) return {};
    end = buffer_end;
  }
  while (spacetab(end[-1])) --end;
  const char* first = next_non_spacetab(buffer + 2, end);
  if (first == nullptr || first == end) return {};
  const char* last = next_terminator(first, end);
  if (last == nullptr || last > end) last = end;

  // The older kernels read 128 bytes and cut the name at the 127th.
  if (static_cast<std::size_t>(last - buffer) >= old_script_buffer - 1 && !kernel_at_least(5, 1))
    return {};
  std::size_t length = static_cast<std::size_t>(last - first);
  std::memcpy(name, first, length);
  name[length] = '\0';
  // The argument: the rest of the line after spaces and tabs, its own
  // trailing ones cut above.
  const char* argument = next_non_spacetab(last, end);
  std::size_t argument_length = argument != nullptr && argument < end ? static_cast<std::size_t>(end - argument) : 0;
  return {next_kind::interpreter, name, argument_length};
}

// The loader named by the first PT_INTERP header of an ELF that
// load_elf_binary would take for this machine: 64-bit, an executable or a
// shared object, headers of the expected size. A string that the kernel
// refuses (shorter than 2 bytes, longer than PATH_MAX, not NUL-terminated)
// gives ENOEXEC, and so none; so does anything past the page read.
next_file elf_loader(const char* page, std::size_t size) noexcept {
  Elf64_Ehdr header;
  if (size < sizeof header) return {};
  std::memcpy(&header, page, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != own_machine ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0)
    return {};
  if (header.e_phoff > size || (size - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum)
    return {};

  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    std::memcpy(&program, page + header.e_phoff + i * sizeof program, sizeof program);
    if (program.p_type != PT_INTERP) continue;
    if (program.p_filesz < 2 || program.p_filesz > PATH_MAX || program.p_offset > size ||
        size - program.p_offset < program.p_filesz)
      return {};
    const char* name = page + program.p_offset;
    if (name[program.p_filesz - 1] != '\0') return {};
    return {next_kind::loader, name};
  }
  return {};
}

// Whether binfmt_misc may hold a handler: mounted and enabled, with an entry
// besides "register" and "status". Where it is not mounted here, none is
// seen.
bool misc_handlers_may_exist() noexcept {
  int status = ::open("/proc/sys/fs/binfmt_misc/status", O_RDONLY | O_CLOEXEC);
  if (status == -1) return errno != ENOENT;
  char state[16] = {};
  ssize_t got = ::read(status, state, sizeof state - 1);
  ::close(status);
  if (got > 0 && std::strncmp(state, "disabled", 8) == 0) return false;
  int entries = ::open("/proc/sys/fs/binfmt_misc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (entries == -1) return true;
  bool found = false;
  alignas(8) char buffer[1024];
  for (long length; !found && (length = ::syscall(SYS_getdents64, entries, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < length;) {
      // struct linux_dirent64: the name after 19 bytes, the record's length at 16.
      unsigned short record;
      std::memcpy(&record, buffer + at + 16, sizeof record);
      const char* entry = buffer + at + 19;
      bool known = false;
      for (const char* name : {".", "..", "register", "status"})
        known = known || std::strncmp(entry, name, 9) == 0;
      found = found || !known;
      at += record;
    }
  }
  ::close(entries);
  return found;
}

// The head of a file that the kernel refuses with ENOEXEC for every format
// it has, and that execvp(3) then runs with /bin/sh.
bool no_format_takes(const char* page, std::size_t size) noexcept {
  if (size >= 2 && page[0] == '#' && page[1] == '!') return false;
  if (size >= SELFMAG && std::memcmp(page, ELFMAG, SELFMAG) == 0) return false;
  if (std::memchr(page, '\0', size) != nullptr) return false;
  return !misc_handlers_may_exist();
}

}  // namespace

next_file read_next_file(const char* path, program_head& head) noexcept {
  // Non-blocking, in case a FIFO has taken the file's place since it was
  // found regular.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  ssize_t got = ::read(fd, head.page, sizeof head.page);
  ::close(fd);
  if (got < 0) return {};
  std::size_t size = static_cast<std::size_t>(got);
  if (no_format_takes(head.page, size)) return {next_kind::shell, nullptr};
  if (next_file script = script_interpreter(head.page, size, head.name);
      script.kind != next_kind::none)
    return script;
  return elf_loader(head.page, size);
}

}  // namespace handover
