#pragma once
// The logger of every record the application writes.

#include <spdlog/logger.h>

#include "vireline/log.hpp"

namespace quillon_app {

inline spdlog::logger& app_log() {
  static const auto logger = vireline::log::logger("quillon_app");
  return *logger;
}

}  // namespace quillon_app
