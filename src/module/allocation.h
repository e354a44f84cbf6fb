// Heap allocation for the module. The module uses malloc directly, not
// operator new, so that it needs no C++ runtime library; running out of memory
// is a fatal stop, so callers never see a null pointer.
#pragma once

#include <cstddef>

#include "module/fatal_stop.h"

namespace handover {

// malloc(size), or a fatal stop. A size of 0 still gives a unique pointer.
[[nodiscard]] void* allocate(std::size_t size) noexcept;

// realloc(block, size), or a fatal stop.
[[nodiscard]] void* reallocate(void* block, std::size_t size) noexcept;

// free(block); null is allowed.
void deallocate(void* block) noexcept;

// The allocation of count objects of T, or a fatal stop on exhausted memory or
// on a count whose size overflows.
template <typename T>
[[nodiscard]] T* allocate_array(std::size_t count) noexcept {
  std::size_t bytes;
  if (__builtin_mul_overflow(count, sizeof(T), &bytes)) fatal_stop("allocation size overflows");
  return static_cast<T*>(allocate(bytes));
}

}  // namespace handover
