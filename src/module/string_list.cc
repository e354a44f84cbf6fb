/*
 * Turns a JavaScript array into a list of owned strings, stopping at the first element that cannot
 * be read. The list handles raw storage itself: slots below size_ hold live strings and the rest
 * are unconstructed, so elements are built with placement new and destroyed explicitly. Each
 * string is moved from its conversion into the list, without copying its bytes.
 */
#include "module/string_list.h"

#include <new>
#include <utility>

#include "module/allocation.h"
#include "module/string_from_value.h"

namespace handover {

string_list::string_list(string_list&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

string_list& string_list::operator=(string_list&& other) noexcept {
  // Without this check, self-assignment would clear the very strings it is about to take.
  if (this != &other) {
    clear();
    items_ = std::exchange(other.items_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

string_list::~string_list() { clear(); }

void string_list::clear() noexcept {
  // Destructors run before the array is released, since deallocate sees only raw memory and each
  // string owns its own buffer.
  for (owned_string& s : *this) s.~owned_string();
  deallocate(items_);
  items_ = nullptr;
  size_ = capacity_ = 0;
}

void string_list::push_back(owned_string s) noexcept {
  if (size_ == capacity_) {
    // Capacity goes 8, 16, 32; the ninth string causes the first move to a larger array.
    std::size_t grown = capacity_ == 0 ? 8 : 2 * capacity_;
    auto* moved = allocate_array<owned_string>(grown);
    for (std::size_t i = 0; i < size_; ++i) {
      new (&moved[i]) owned_string(std::move(items_[i]));
      // A moved-from string still needs its destructor run; its data pointer is null by now, so
      // the buffer stays with the new slot.
      items_[i].~owned_string();
    }
    deallocate(items_);
    items_ = moved;
    capacity_ = grown;
  }
  new (&items_[size_++]) owned_string(std::move(s));
}

result<string_list> string_list_from_value(napi_env env, napi_value value) noexcept {
  bool is_array = false;
  napi_status status = napi_is_array(env, value, &is_array);
  if (status != napi_ok) return napi_failure(status, "Failed to check given napi value is array");
  if (!is_array) return failure(call_error(call_status::InvalidArg, "Given napi value is not an array"));
  std::uint32_t length = 0;
  status = napi_get_array_length(env, value, &length);
  if (status != napi_ok) return napi_failure(status, "Failed to get Array length");

  string_list list;
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    status = napi_get_element(env, value, i, &element);
    if (status != napi_ok) {
      owned_string reason = owned_string::copy_of("Failed to get element with index `");
      reason.append_decimal(i);
      reason.append('`');
      return failure(call_error(status_from_napi(status), std::move(reason)));
    }
    result<owned_string> text = string_from_value(env, element);
    // Returning early destroys list and with it the strings gathered so far, so the caller gets
    // all elements or none.
    if (!text) return failure(std::move(text.error()));
    list.push_back(std::move(*text));
  }
  return list;
}

}  // namespace handover
