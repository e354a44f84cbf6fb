// Names of the JavaScript value types that napi_typeof reports, as conversion
// messages show them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace handover {

// napi_typeof codes 0 to 8 are held as reported; any other code, napi_bigint (9)
// included, is held as this one.
inline constexpr std::int32_t unknown_value_type = 1024;

namespace detail {

inline constexpr std::array<std::string_view, 9> value_type_names = {
    "Undefined", "Null", "Boolean", "Number", "String", "Symbol", "Object", "Function", "External",
};
// One name for each of napi_undefined (0) to napi_external (8).
static_assert(value_type_names.size() == 9 && value_type_names[8] == "External");

}  // namespace detail

// The code that the module holds for a napi_typeof result.
[[nodiscard]] constexpr std::int32_t held_value_type(std::int32_t reported) noexcept {
  return reported >= 0 && reported < static_cast<std::int32_t>(detail::value_type_names.size())
             ? reported
             : unknown_value_type;
}

[[nodiscard]] constexpr std::string_view value_type_name(std::int32_t code) noexcept {
  std::int32_t held = held_value_type(code);
  return held == unknown_value_type ? std::string_view("Unknown")
                                    : detail::value_type_names[static_cast<std::size_t>(held)];
}

}  // namespace handover
