// UTF-8 validation: the verdict and the error texts' numbers. JavaScript
// strings never reach these paths (V8 hands out well-formed UTF-8), so they
// are tested here.
#include <gtest/gtest.h>

#include <string>

#include "module/utf8.h"

namespace {

using handover::utf8_error;
using handover::utf8_error_text;
using handover::validate_utf8;

std::string text_of(std::string_view bytes) {
  auto error = validate_utf8(bytes);
  return error ? std::string(utf8_error_text(*error).view()) : std::string("valid");
}

struct utf8_case {
  const char* what;
  std::string bytes;
  const char* expected;
};

TEST(Utf8, VerdictsAndTexts) {
  const utf8_case cases[] = {
      {"empty", "", "valid"},
      {"ascii with NUL", std::string("a\0b", 3), "valid"},
      {"all lengths, bounds of each", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
                                      "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "valid"},
      // Bytes that start no sequence.
      {"lone continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong lead C0", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong lead C1", "x\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"lead F5", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"byte FF", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      // A second byte outside the lead's range.
      {"overlong 3-byte", "\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate D800", "ok\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"surrogate DFFF", "\xED\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"2-byte, ASCII second", "\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
      // Breaks at the third and fourth byte: the maximal subpart.
      {"3-byte broken at third", "\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"4-byte broken at third", "a\xF0\x9F(", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"4-byte broken at fourth", "\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"after a valid 4-byte", "\xF0\x9F\x98\x80\xF0\x9F\x98\xC3",
       "invalid utf-8 sequence of 3 bytes from index 4"},
      // The input ends inside a sequence that is well formed so far.
      {"truncated 2-byte", "abc\xC3", "incomplete utf-8 byte sequence from index 3"},
      {"truncated 3-byte", "\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"truncated 4-byte", "\xC3\xA9\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"truncated surrogate lead alone", "\xED", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const utf8_case& c : cases) EXPECT_EQ(text_of(c.bytes), c.expected) << c.what;
}

TEST(Utf8, ErrorFields) {
  EXPECT_EQ(validate_utf8("\xE2\x82("), (utf8_error{0, 2}));
  EXPECT_EQ(validate_utf8("ab\xE2"), (utf8_error{2, 0}));
  EXPECT_FALSE(validate_utf8("\xE2\x82\xAC"));
}

}  // namespace
