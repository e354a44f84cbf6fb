// A heap buffer of bytes with its length, owned by whoever holds it. Strings
// taken from JavaScript, reason texts and C strings are all owned strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace handover {

class owned_string {
 public:
  owned_string() noexcept = default;
  owned_string(owned_string&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  owned_string& operator=(owned_string&& other) noexcept;
  owned_string(const owned_string&) = delete;
  owned_string& operator=(const owned_string&) = delete;
  ~owned_string();

  // An empty string with room for capacity bytes.
  [[nodiscard]] static owned_string with_capacity(std::size_t capacity) noexcept;
  // A copy of text.
  [[nodiscard]] static owned_string copy_of(std::string_view text) noexcept;
  // The texts one after the other.
  [[nodiscard]] static owned_string concat(std::initializer_list<std::string_view> parts) noexcept;

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }

  // Sets the length after bytes were written into data() by someone else;
  // size must not exceed the capacity.
  void set_size(std::size_t size) noexcept { size_ = size; }

  // Writes a NUL byte after the last one, growing the buffer to exactly
  // size() + 1 bytes if it has no room; size() stays as it is.
  void terminate() noexcept;

  void append(std::string_view text) noexcept;
  void append(char c) noexcept { append(std::string_view(&c, 1)); }
  void append_decimal(std::uint64_t n) noexcept;

 private:
  void reserve(std::size_t capacity) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace handover
