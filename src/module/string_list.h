// Taking a JavaScript array of strings as an ordered list of owned strings.
#pragma once

#include <node_api.h>

#include <cstddef>

#include "module/call_error.h"
#include "module/owned_string.h"

namespace handover {

// A growable, move-only list of owned strings.
class string_list {
 public:
  string_list() noexcept = default;
  string_list(string_list&& other) noexcept;
  string_list& operator=(string_list&& other) noexcept;
  string_list(const string_list&) = delete;
  string_list& operator=(const string_list&) = delete;
  ~string_list();

  void push_back(owned_string s) noexcept;

  std::size_t size() const noexcept { return size_; }
  owned_string* begin() noexcept { return items_; }
  owned_string* end() noexcept { return items_ + size_; }

 private:
  void clear() noexcept;

  owned_string* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The elements of an array whose elements are all strings, in order. The
// length is read once: code that runs during the walk (getters, toJSON) does
// not change how many elements are read. Nothing is reserved from the length
// in advance, so a huge sparse array costs nothing until its first hole.
[[nodiscard]] result<string_list> string_list_from_value(napi_env env, napi_value value) noexcept;

}  // namespace handover
