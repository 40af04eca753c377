#pragma once
// The logger of the three update procedures, which share one module path.

#include <spdlog/logger.h>

#include "vireline/log.hpp"

namespace tavok_core {

inline spdlog::logger& firmware_update_log() {
  static const auto logger = vireline::log::logger("tavok_core::firmware_update");
  return *logger;
}

}  // namespace tavok_core
