/*
 * Forwards to malloc, realloc and free, turning a null result into fatal_stop.
 */
#include "module/allocation.h"

#include <cstdlib>

namespace handover {

void* allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) fatal_stop("out of memory");
  return block;
}

void* reallocate(void* block, std::size_t size) noexcept {
  // A size of 0 could free block and return null, which would pass for exhausted memory.
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) fatal_stop("out of memory");
  return moved;
}

void deallocate(void* block) noexcept { std::free(block); }

}  // namespace handover
