// A growable list of plain values that needs no allocation while it is short.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "module/allocation.h"

namespace handover {

// The first Inline values live in the object itself: the lists that a
// hand-over keeps (the descriptors it changed, the threads it wakes) hold a
// handful of entries, so the common case makes no malloc in the moment when
// the process is prepared. Longer lists move to the heap, where running out
// is a fatal stop, as everywhere in the module. Neither copied nor moved.
template <typename T, std::size_t Inline = 8>
class small_list {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved with memcpy");
  static_assert(Inline > 0);

 public:
  small_list() noexcept = default;
  small_list(const small_list&) = delete;
  small_list& operator=(const small_list&) = delete;
  ~small_list() {
    if (items_ != inline_) deallocate(items_);
  }

  void push_back(const T& value) noexcept {
    if (size_ == capacity_) grow();
    items_[size_++] = value;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return items_; }
  T* end() noexcept { return items_ + size_; }
  const T* begin() const noexcept { return items_; }
  const T* end() const noexcept { return items_ + size_; }
  const T* data() const noexcept { return items_; }

 private:
  void grow() noexcept {
    std::size_t capacity = capacity_ * 2;
    T* items = allocate_array<T>(capacity);
    std::memcpy(static_cast<void*>(items), items_, size_ * sizeof(T));
    if (items_ != inline_) deallocate(items_);
    items_ = items;
    capacity_ = capacity;
  }

  T inline_[Inline];
  T* items_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = Inline;
};

}  // namespace handover
