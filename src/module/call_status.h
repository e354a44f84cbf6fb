// The status of a failed step, numbered like Node-API's napi_status. Its name
// becomes the `code` of the Error that JavaScript catches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace handover {

enum class call_status : std::int32_t {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  // Every other Node-API status, negative ones and those of later Node-API
  // versions (napi_cannot_run_js, 23, onwards) included.
  Unknown = 1024,
};

namespace detail {

// Names of statuses 0 to 22, indexed by number.
inline constexpr std::array<std::string_view, 23> status_names = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

// The table ends where the numbered statuses end.
static_assert(status_names.size() ==
              static_cast<std::size_t>(call_status::NoExternalBuffersAllowed) + 1);
static_assert(status_names[static_cast<std::size_t>(call_status::GenericFailure)] ==
              "GenericFailure");

}  // namespace detail

// A Node-API status as a call_status: 0 to 22 keep their number, any other
// value is Unknown.
[[nodiscard]] constexpr call_status status_from_napi(std::int32_t status) noexcept {
  return status >= 0 && status < static_cast<std::int32_t>(detail::status_names.size())
             ? static_cast<call_status>(status)
             : call_status::Unknown;
}

[[nodiscard]] constexpr std::string_view status_name(call_status status) noexcept {
  auto n = static_cast<std::int32_t>(status);
  return n >= 0 && n < static_cast<std::int32_t>(detail::status_names.size())
             ? detail::status_names[static_cast<std::size_t>(n)]
             : std::string_view("Unknown");
}

}  // namespace handover
