/*
 * Grows, joins and frees the byte buffer behind an owned string. concat sums the sizes first, so
 * its appends fill one allocation without growing it. No NUL follows the bytes until terminate
 * writes one, and a later append overwrites it.
 */
#include "module/owned_string.h"

#include <cstring>

#include "module/allocation.h"
#include "module/number_text.h"

namespace handover {

owned_string& owned_string::operator=(owned_string&& other) noexcept {
  if (this != &other) {
    deallocate(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

owned_string::~owned_string() { deallocate(data_); }

owned_string owned_string::with_capacity(std::size_t capacity) noexcept {
  owned_string s;
  s.reserve(capacity);
  return s;
}

owned_string owned_string::copy_of(std::string_view text) noexcept {
  return concat({text});
}

owned_string owned_string::concat(std::initializer_list<std::string_view> parts) noexcept {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  owned_string s = with_capacity(total);
  for (std::string_view part : parts) s.append(part);
  return s;
}

void owned_string::reserve(std::size_t capacity) noexcept {
  // The null test makes with_capacity(0) still call reallocate.
  if (capacity <= capacity_ && data_ != nullptr) return;
  data_ = static_cast<char*>(reallocate(data_, capacity));
  capacity_ = capacity;
}

void owned_string::terminate() noexcept {
  if (capacity_ <= size_) reserve(size_ + 1);
  data_[size_] = '\0';
}

void owned_string::append(std::string_view text) noexcept {
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (text.empty()) return;
  std::size_t needed = size_ + text.size();
  // At size 8 and capacity 10, adding 5 bytes reserves 20, and adding 30 reserves exactly 38.
  if (needed > capacity_) reserve(needed > 2 * capacity_ ? needed : 2 * capacity_);
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ = needed;
}

void owned_string::append_decimal(std::uint64_t n) noexcept {
  // UINT64_MAX has 20 digits.
  char digits[20];
  char* end = digits + sizeof digits;
  const char* first = decimal_before(end, n);
  append(std::string_view(first, static_cast<std::size_t>(end - first)));
}

}  // namespace handover
