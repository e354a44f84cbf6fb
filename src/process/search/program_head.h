// What execve(2) opens after a program file, as the kernel reads the file's
// first bytes: the interpreter of a "#!" line, or the loader that an ELF
// names in its PT_INTERP header.
#pragma once

#include <cstddef>

namespace handover {

// What execvp(3) runs a file with that the kernel refuses with ENOEXEC.
inline constexpr char script_shell[] = "/bin/sh";

enum class next_kind {
  none,         // nothing more to open, or nothing that can be told
  interpreter,  // a script's "#!" interpreter, which may be a script itself
  loader,       // an ELF's loader, which the kernel maps as it is
  shell,        // no format the kernel knows: ENOEXEC, and execvp(3) runs /bin/sh
};

// Room for reading a file's head and for the name it gives. The name has
// room of its own, so that it can be opened while the next head is read.
struct program_head {
  // The first page: an ELF's program headers and PT_INTERP string are there
  // for every linker's usual layout.
  char page[4096];
  // A "#!" line's interpreter: at most the kernel's 256 bytes of head.
  char name[256];
};

struct next_file {
  next_kind kind = next_kind::none;
  const char* name = nullptr;  // in the head it was read into
  // The bytes of the "#!" line's optional argument, without a NUL; 0 when
  // there is none.
  std::size_t argument_length = 0;
};

// Reads the head of path into `head` (one open, one read of its first page)
// and gives what execve(2) of path opens next, parsed as the kernel parses
// it: none where nothing more can be told, or the kernel refuses the file
// with ENOEXEC; shell for text that no format of the kernel takes (neither
// "#!" nor an ELF's magic, no NUL in its first page, no binfmt_misc handler).
// Allocates nothing, takes no lock and changes nothing.
[[nodiscard]] next_file read_next_file(const char* path, program_head& head) noexcept;

}  // namespace handover
