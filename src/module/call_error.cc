#include "module/call_error.h"

namespace handover {

void held_reference::reset() noexcept {
  // A record is dropped within the native call that made it, so env is still
  // the env of that call here.
  if (ref_ != nullptr) napi_delete_reference(env_, std::exchange(ref_, nullptr));
}

}  // namespace handover
