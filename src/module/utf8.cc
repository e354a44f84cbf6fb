#include "module/utf8.h"

namespace handover {

namespace {

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The range that the second byte of a sequence led by lead must fall in; the
// bounds shut out overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4). Later bytes are plain continuation bytes.
struct second_byte_range {
  unsigned char low, high;
};

constexpr second_byte_range second_range(unsigned char lead) noexcept {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Total length of the sequence that lead starts, or 0 when it starts none.
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<utf8_error> validate_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = sequence_length(s[i]);
    if (length == 0) return utf8_error{i, 1};
    // Each further byte either is missing (the input ends: incomplete), or
    // does not fit (the well-formed prefix so far is the invalid sequence).
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= n) return utf8_error{i, 0};
      unsigned char b = s[i + k];
      bool fits = k == 1 ? b >= second_range(s[i]).low && b <= second_range(s[i]).high
                         : is_continuation(b);
      if (!fits) return utf8_error{i, static_cast<std::uint8_t>(k)};
    }
    i += length;
  }
  return std::nullopt;
}

owned_string utf8_error_text(const utf8_error& error) noexcept {
  owned_string text;
  if (error.invalid_length == 0) {
    text.append("incomplete utf-8 byte sequence from index ");
  } else {
    text.append("invalid utf-8 sequence of ");
    text.append_decimal(error.invalid_length);
    text.append(" bytes from index ");
  }
  text.append_decimal(error.valid_up_to);
  return text;
}

}  // namespace handover
