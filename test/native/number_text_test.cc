// Numbers written into text and read from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "module/number_text.h"

namespace {

using namespace handover;

TEST(NumberText, DecimalDigits) {
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{2147483647},
                          UINT64_MAX}) {
    char text[24];
    char* end = text + sizeof text;
    char* first = decimal_before(end, n);
    EXPECT_EQ(std::string(first, end), std::to_string(n));
  }
}

TEST(NumberText, ReadBack) {
  struct row {
    const char* text;
    unsigned base;
    std::uint64_t most;
    bool read;
    std::uint64_t value;
    std::size_t used;  // bytes read
  };
  const row rows[] = {
      {"6.8.0-31-generic", 10, UINT64_MAX, true, 6, 1},
      {"42", 10, UINT64_MAX, true, 42, 2},
      {"", 10, UINT64_MAX, false, 0, 0},
      {".", 10, UINT64_MAX, false, 0, 0},
      {"-1 0x3", 10, UINT64_MAX, false, 0, 0},
      {"2147483647", 10, 2147483647, true, 2147483647, 10},
      {"2147483648", 10, 2147483647, false, 0, 0},
      {"18446744073709551615", 10, UINT64_MAX, true, UINT64_MAX, 20},
      {"18446744073709551616", 10, UINT64_MAX, false, 0, 0},
      {"0x7ffd1a2b ", 16, UINT64_MAX, true, 0x7ffd1a2b, 10},
      {"0000000000004000\n", 16, UINT64_MAX, true, 0x4000, 16},
      {"ffffffffffffffff", 16, UINT64_MAX, true, UINT64_MAX, 16},
      {"0x", 16, UINT64_MAX, false, 0, 0},
      {"ab", 10, UINT64_MAX, false, 0, 0},
  };
  for (const row& r : rows) {
    const char* at = r.text;
    std::uint64_t value = 0;
    EXPECT_EQ(read_number(at, value, r.base, r.most), r.read) << r.text;
    EXPECT_EQ(at - r.text, static_cast<std::ptrdiff_t>(r.used)) << r.text;
    if (r.read) EXPECT_EQ(value, r.value) << r.text;
  }
}

}  // namespace
