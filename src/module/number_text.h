// Numbers in text, written and read without the C library's locale: decimal
// digits for messages and paths, base 10 or 16 from the kernel's files.
#pragma once

#include <cstdint>

namespace handover {

// Writes the decimal digits of n (at most 20) so that they end just before
// `end`, and gives where they start; written backwards, a number goes in
// front of what a caller has already written. No NUL.
inline char* decimal_before(char* end, std::uint64_t n) noexcept {
  do *--end = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  return end;
}

// The digits at `at` in `base`, 10 or 16 (lower case, with or without "0x",
// as /proc writes them), as a number of at most `most`: advances `at` past
// them. False, `at` unmoved, where there is no digit or the number is larger.
inline bool read_number(const char*& at, std::uint64_t& value, unsigned base = 10,
                        std::uint64_t most = UINT64_MAX) noexcept {
  const char* c = at;
  if (base == 16 && c[0] == '0' && c[1] == 'x') c += 2;
  const char* first = c;
  std::uint64_t n = 0;
  for (;; ++c) {
    unsigned digit = *c >= '0' && *c <= '9'                ? static_cast<unsigned>(*c - '0')
                     : base == 16 && *c >= 'a' && *c <= 'f' ? static_cast<unsigned>(*c - 'a' + 10)
                                                            : base;
    if (digit >= base) break;
    if (digit > most || n > (most - digit) / base) return false;
    n = n * base + digit;
  }
  if (c == first) return false;
  at = c;
  value = n;
  return true;
}

}  // namespace handover
