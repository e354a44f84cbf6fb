// The failure record of every fallible step, and the result type built on it.
// A record is moved, never copied, from the step that failed up to the native
// callback or the module entry, which throws it with throw_call_error.
#pragma once

#include <node_api.h>

#include <expected>
#include <string_view>
#include <utility>

#include "module/call_status.h"
#include "module/owned_string.h"

namespace handover {

// An owned napi_ref: deleted when the holder goes, unless taken first.
class held_reference {
 public:
  held_reference() noexcept = default;
  held_reference(napi_env env, napi_ref ref) noexcept : env_(env), ref_(ref) {}
  held_reference(held_reference&& other) noexcept
      : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
  held_reference& operator=(held_reference&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  held_reference(const held_reference&) = delete;
  held_reference& operator=(const held_reference&) = delete;
  ~held_reference() { reset(); }

  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // Gives up ownership; the caller deletes the reference.
  [[nodiscard]] napi_ref release() noexcept { return std::exchange(ref_, nullptr); }

 private:
  void reset() noexcept;

  napi_env env_ = nullptr;
  napi_ref ref_ = nullptr;
};

// The system call behind a failure: its name, the errno it set, and the file
// it was given when it takes one. The thrown Error carries them as `syscall`,
// `errno` (negated, as Node's own errors have it) and `path`.
struct system_call {
  std::string_view name;  // static text
  int error_number = 0;
  owned_string path;
  bool has_path = false;
};

class call_error {
 public:
  // A failure with a status and a reason, the text copied.
  call_error(call_status status, std::string_view reason) noexcept
      : status_(status), reason_(owned_string::copy_of(reason)) {}
  call_error(call_status status, owned_string reason) noexcept
      : status_(status), reason_(std::move(reason)) {}
  // A GenericFailure with a reason.
  explicit call_error(owned_string reason) noexcept
      : call_error(call_status::GenericFailure, std::move(reason)) {}
  // A GenericFailure that holds a thrown JavaScript value, to throw again.
  call_error(owned_string reason, held_reference held) noexcept
      : status_(call_status::GenericFailure), reason_(std::move(reason)), held_(std::move(held)) {}

  // A GenericFailure of a system call, with a reason.
  call_error(owned_string reason, system_call call) noexcept
      : status_(call_status::GenericFailure), reason_(std::move(reason)), call_(std::move(call)) {}

  call_error(call_error&&) noexcept = default;
  call_error& operator=(call_error&&) noexcept = default;
  call_error(const call_error&) = delete;
  call_error& operator=(const call_error&) = delete;

  call_status status() const noexcept { return status_; }
  const owned_string& reason() const noexcept { return reason_; }
  held_reference& held() noexcept { return held_; }
  // The failed system call, or null when the failure is not one.
  const system_call* failed_call() const noexcept { return call_.name.empty() ? nullptr : &call_; }

 private:
  call_status status_;
  owned_string reason_;
  held_reference held_;
  system_call call_;
};

template <typename T>
using result = std::expected<T, call_error>;

// The failure of a Node-API call: its status, mapped, with a reason.
[[nodiscard]] inline std::unexpected<call_error> napi_failure(napi_status status,
                                                              std::string_view reason = {}) noexcept {
  return std::unexpected(call_error(status_from_napi(status), reason));
}

[[nodiscard]] inline std::unexpected<call_error> failure(call_error error) noexcept {
  return std::unexpected(std::move(error));
}

}  // namespace handover
