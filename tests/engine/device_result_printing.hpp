#pragma once
// Lets test failures show engine results as their debug texts instead of raw bytes.

#include <ostream>

#include "tavok_core/device_error.hpp"

namespace tavok_core {

inline void PrintTo(const DeviceError& error, std::ostream* out) { *out << debug_text(error); }

template <typename T>
void PrintTo(const DeviceResult<T>& result, std::ostream* out) {
  if (result) {
    *out << "success";
  } else {
    *out << debug_text(result.error());
  }
}

}  // namespace tavok_core
