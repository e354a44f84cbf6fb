// Telling glibc from musl when the module runs, and each one's execvp(3) rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "process/search/c_library.h"

namespace {

using namespace handover;

// The whole last component of the path has to match: a libc.so.6 with a suffix, or one that is
// only a directory on the way, counts as musl. An empty name counts as glibc.
TEST(CLibrary, NamedByTheObjectThatHoldsExecve) {
  struct row {
    const char* name;
    c_library library;
  };
  const row rows[] = {
      {"/lib/x86_64-linux-gnu/libc.so.6", c_library::glibc},
      {"/lib64/libc.so.6", c_library::glibc},
      {"/nix/store/0000-glibc-2.40/lib/libc.so.6", c_library::glibc},
      {"libc.so.6", c_library::glibc},
      // A static runtime: its executable holds execve.
      {"", c_library::glibc},
      {"/lib/ld-musl-x86_64.so.1", c_library::musl},
      {"/lib/ld-musl-aarch64.so.1", c_library::musl},
      {"/usr/lib/libc.musl-x86_64.so.1", c_library::musl},
      {"/lib/x86_64-linux-musl/libc.so", c_library::musl},
      // Names that only look like glibc's.
      {"/usr/lib/libc.so.6.bak", c_library::musl},
      {"/opt/libc.so.6/ld-musl-x86_64.so.1", c_library::musl},
  };
  // The name is added to the message because each row fails at this same line.
  for (const row& r : rows) EXPECT_EQ(c_library_named(r.name), r.library) << r.name;
}

TEST(CLibrary, RulesDifferWhereTheLibrariesDo) {
  const execvp_rules& glibc = rules_of(c_library::glibc);
  const execvp_rules& musl = rules_of(c_library::musl);
  EXPECT_EQ(glibc.library, c_library::glibc);
  EXPECT_EQ(musl.library, c_library::musl);
  EXPECT_STREQ(glibc.default_path, "/bin:/usr/bin");
  EXPECT_STREQ(musl.default_path, "/usr/local/bin:/bin:/usr/bin");
  // The scan is bounded by error_count, so the two lists may differ in length: the rows below need
  // at least six entries for glibc and three for musl.
  auto goes_on_under = [](const execvp_rules& r, int e) {
    for (std::size_t i = 0; i < r.error_count; ++i) {
      if (r.errors_that_go_on[i] == e) return true;
    }
    return false;
  };
  struct row {
    int error;
    bool glibc, musl;
  };
  // An error marked true lets the search try the next PATH entry; one marked false ends it. With
  // ESTALE, glibc's search moves on and musl's stops.
  const row rows[] = {
      {EACCES, true, true},     {ENOENT, true, true},      {ENOTDIR, true, true},
      {ESTALE, true, false},    {ENODEV, true, false},     {ETIMEDOUT, true, false},
      {ELOOP, false, false},    {ENAMETOOLONG, false, false}, {ENOEXEC, false, false},
      {E2BIG, false, false},    {ETXTBSY, false, false},   {EIO, false, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(goes_on_under(glibc, r.error), r.glibc) << std::strerror(r.error);
    EXPECT_EQ(goes_on_under(musl, r.error), r.musl) << std::strerror(r.error);
  }
}

// These tests are linked against glibc, whose libc.so.6 holds execve.
TEST(CLibrary, FindsTheOneThisProcessRuns) {
  EXPECT_EQ(running_c_library(), c_library::glibc);
  EXPECT_EQ(running_c_library(), c_library::glibc);  // the cached answer
  EXPECT_STREQ(default_path(), "/bin:/usr/bin");
  // These calls name no library, so they must follow the one detected. ESTALE tells the two apart,
  // as musl's rules give false for it; ELOOP is false under both.
  EXPECT_TRUE(goes_on(ESTALE));
  EXPECT_FALSE(goes_on(ELOOP));
}

}  // namespace
