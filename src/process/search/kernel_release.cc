#include "process/search/kernel_release.h"

#include <sys/utsname.h>

namespace handover {

namespace {

// The decimal number at text, and where it ends; false when there is none.
bool read_number(const char*& text, unsigned& value) noexcept {
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text >= '0' && *text <= '9' && value < 100000; ++text)
    value = value * 10 + static_cast<unsigned>(*text - '0');
  return true;
}

}  // namespace

bool kernel_at_least(unsigned major, unsigned minor) noexcept {
  struct utsname names;
  if (::uname(&names) != 0) return false;
  // "6.8.0-31-generic" and the like: the first two numbers.
  const char* text = names.release;
  unsigned have_major;
  unsigned have_minor;
  if (!read_number(text, have_major) || *text++ != '.' || !read_number(text, have_minor))
    return false;
  return have_major != major ? have_major > major : have_minor >= minor;
}

}  // namespace handover
