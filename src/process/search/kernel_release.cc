/*
 * Asks uname(2) afresh on each call and compares the release's first two numbers, as numbers, with
 * the wanted pair.
 */
#include "process/search/kernel_release.h"

#include <sys/utsname.h>

#include <cstdint>

#include "module/number_text.h"

namespace handover {

bool kernel_at_least(unsigned major, unsigned minor) noexcept {
  struct utsname names;
  if (::uname(&names) != 0) return false;
  // "6.8.0-31-generic" and the like: the first two numbers.
  const char* text = names.release;
  std::uint64_t have_major;
  std::uint64_t have_minor;
  if (!read_number(text, have_major) || *text++ != '.' || !read_number(text, have_minor))
    return false;
  // The minor counts only when the majors are equal: 6.1 satisfies 5.8, while 5.4 does not.
  return have_major != major ? have_major > major : have_minor >= minor;
}

}  // namespace handover
