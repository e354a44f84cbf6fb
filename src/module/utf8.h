// UTF-8 validation as RFC 3629 defines it: no overlong forms, no surrogate
// code points, nothing above U+10FFFF. Errors are located the way the Unicode
// Standard's "maximal subpart" practice does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "module/owned_string.h"

namespace handover {

struct utf8_error {
  // Bytes before the error that are valid UTF-8.
  std::size_t valid_up_to;
  // Length (1 to 3) of the ill-formed sequence at valid_up_to, or 0 when the
  // input ends inside a sequence that is well formed so far.
  std::uint8_t invalid_length;

  friend bool operator==(const utf8_error&, const utf8_error&) = default;
};

// The first error in bytes, or nothing when they are valid UTF-8.
[[nodiscard]] std::optional<utf8_error> validate_utf8(std::string_view bytes) noexcept;

// "invalid utf-8 sequence of <n> bytes from index <i>", or
// "incomplete utf-8 byte sequence from index <i>".
[[nodiscard]] owned_string utf8_error_text(const utf8_error& error) noexcept;

}  // namespace handover
