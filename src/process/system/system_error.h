// errno values as the module reports them: "EBADF: Bad file number".
#pragma once

#include <cstdint>
#include <span>

#include "module/owned_string.h"

namespace handover {

// An errno value that the system error table knows, or 0 ("UnknownErrno").
using system_error_code = std::int32_t;

// The code of errno value e: e itself when the table has a row for it,
// otherwise 0.
[[nodiscard]] system_error_code system_error(int e) noexcept;

// The code's name, ": " and its description, as "EBADF: Bad file number".
[[nodiscard]] owned_string system_error_text(system_error_code code) noexcept;

struct system_error_row {
  system_error_code code;
  const char* name;
  const char* description;
};

// Whole table, in code order, for the tests.
[[nodiscard]] std::span<const system_error_row> system_error_rows() noexcept;

}  // namespace handover
