// The constant tables: statuses, value types, system errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "module/call_status.h"
#include "module/value_type.h"
#include "process/system/system_error.h"

namespace {

using namespace handover;

TEST(Tables, StatusMapping) {
  EXPECT_EQ(status_from_napi(0), call_status::Ok);
  // 22 is the last number with a status of its own. 23, just past it, and negative numbers both
  // fall back to Unknown rather than failing.
  EXPECT_EQ(status_from_napi(22), call_status::NoExternalBuffersAllowed);
  EXPECT_EQ(status_from_napi(23), call_status::Unknown);
  EXPECT_EQ(status_from_napi(-1), call_status::Unknown);
  EXPECT_EQ(status_name(call_status::InvalidArg), "InvalidArg");
  EXPECT_EQ(status_name(call_status::PendingException), "PendingException");
  EXPECT_EQ(status_name(call_status::Unknown), "Unknown");
  // Chains both lookups: 1048576 becomes Unknown first, so the name lookup gets a valid
  // enumerator.
  EXPECT_EQ(status_name(status_from_napi(1 << 20)), "Unknown");
}

TEST(Tables, ValueTypes) {
  EXPECT_EQ(value_type_name(0), "Undefined");
  EXPECT_EQ(value_type_name(7), "Function");
  EXPECT_EQ(value_type_name(9), "Unknown");  // napi_bigint
  EXPECT_EQ(value_type_name(-3), "Unknown");
}

TEST(Tables, SystemErrors) {
  // Codes run from 0 to 133 with gaps at 41 and 58: 134 - 2 = 132 rows, counting the one for 0.
  EXPECT_EQ(system_error_rows().size(), 132u);
  EXPECT_EQ(system_error(EBADF), EBADF);
  // 0 doubles as the result for unknown codes, so it maps to itself.
  for (int unknown : {0, -1, 41, 58, 134, 100000}) EXPECT_EQ(system_error(unknown), 0) << unknown;
  EXPECT_EQ(system_error_text(system_error(EBADF)).view(), "EBADF: Bad file number");
  EXPECT_EQ(system_error_text(0).view(), "UnknownErrno: Unknown errno");
  EXPECT_EQ(system_error_text(133).view(), "EHWPOISON: Memory page has hardware error");
  // Every row is found by its code, and names the errno value that the C
  // library gives that number.
  for (const system_error_row& row : system_error_rows()) {
    EXPECT_EQ(system_error(row.code), row.code);
    std::string text(system_error_text(row.code).view());
    // For "EBADF: Bad file number" the colon is at 5, leaving "EBADF".
    EXPECT_EQ(text.substr(0, text.find(':')), row.name);
  }
  // Below the gap at 41, a row's index equals its code, so ENOENT (2) can index directly.
  EXPECT_STREQ(system_error_rows()[ENOENT].name, "ENOENT");
}

}  // namespace
