// libFuzzer target for the module's UTF-8 validation, differential against a
// reference decoder that shares nothing with it.
//
// The module decides from a table of second-byte ranges per lead byte. The
// reference instead starts from the other end: it encodes every Unicode
// scalar value (U+0000..U+10FFFF without the surrogates) with the textbook
// bit-packing encoder, and keeps the set of every prefix of every encoding.
// Then, at each position of the input, the longest run of bytes that is such
// a prefix is the maximal subpart: a whole encoding is a character, a shorter
// run that reaches the end of the input is an incomplete sequence, and
// anything else is an invalid sequence of that run's length (at least 1).
//
// Both the verdict and the numbers in the error text must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>
#include <algorithm>

#include "module/utf8.h"

namespace {

// A prefix of 1 to 4 bytes packed as (length << 32 | big-endian bytes).
using packed = std::uint64_t;

packed pack(const unsigned char* bytes, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
  return static_cast<std::uint64_t>(length) << 32 | value;
}

struct reference_tables {
  std::vector<packed> prefixes;   // every proper prefix of every encoding
  std::vector<packed> encodings;  // every whole encoding
};

std::size_t encode(std::uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

const reference_tables& tables() {
  static const reference_tables* built = [] {
    auto* t = new reference_tables;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      unsigned char bytes[4];
      std::size_t length = encode(cp, bytes);
      t->encodings.push_back(pack(bytes, length));
      for (std::size_t k = 1; k < length; ++k) t->prefixes.push_back(pack(bytes, k));
    }
    for (auto* v : {&t->prefixes, &t->encodings}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return t;
  }();
  return *built;
}

bool contains(const std::vector<packed>& set, packed p) {
  return std::binary_search(set.begin(), set.end(), p);
}

struct verdict {
  bool valid;
  std::size_t valid_up_to;
  unsigned invalid_length;  // 0: incomplete
};

verdict reference_validate(const unsigned char* s, std::size_t n) {
  const reference_tables& t = tables();
  std::size_t i = 0;
  while (i < n) {
    // Grow the run while it stays a proper prefix of some encoding.
    std::size_t run = 0;
    bool whole = false;
    for (std::size_t k = 1; k <= 4 && i + k <= n; ++k) {
      packed p = pack(s + i, k);
      if (contains(t.encodings, p)) {
        run = k;
        whole = true;
        break;
      }
      if (!contains(t.prefixes, p)) break;
      run = k;
    }
    if (whole) {
      i += run;
      continue;
    }
    if (run > 0 && i + run == n) return {false, i, 0};
    return {false, i, static_cast<unsigned>(run == 0 ? 1 : run)};
  }
  return {true, n, 0};
}

[[noreturn]] void mismatch(const std::uint8_t* data, std::size_t size, const char* what,
                           const char* expected, const char* actual) {
  std::fprintf(stderr, "utf8 mismatch (%s) on %zu bytes:", what, size);
  for (std::size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02X", data[i]);
  std::fprintf(stderr, "\n  reference: %s\n  module:    %s\n", expected, actual);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const verdict expected = reference_validate(data, size);
  const std::optional<handover::utf8_error> actual =
      handover::validate_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  char want[96];
  if (expected.valid)
    std::snprintf(want, sizeof want, "valid");
  else if (expected.invalid_length == 0)
    std::snprintf(want, sizeof want, "incomplete utf-8 byte sequence from index %zu",
                  expected.valid_up_to);
  else
    std::snprintf(want, sizeof want, "invalid utf-8 sequence of %u bytes from index %zu",
                  expected.invalid_length, expected.valid_up_to);

  if (!actual) {
    if (!expected.valid) mismatch(data, size, "verdict", want, "valid");
    return 0;
  }
  char got[96];
  std::snprintf(got, sizeof got, "valid_up_to=%zu invalid_length=%u", actual->valid_up_to,
                static_cast<unsigned>(actual->invalid_length));
  if (expected.valid) mismatch(data, size, "verdict", want, got);
  if (actual->valid_up_to != expected.valid_up_to ||
      actual->invalid_length != expected.invalid_length)
    mismatch(data, size, "position or length", want, got);
  // The text must carry the same numbers, in the module's own words.
  handover::owned_string text = handover::utf8_error_text(*actual);
  std::string_view view = text.view();
  if (view != std::string_view(want)) {
    char shown[128];
    std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(view.size()), view.data());
    mismatch(data, size, "error text", want, shown);
  }
  return 0;
}
