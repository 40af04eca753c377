#pragma once
// The one logging facade of the program: a logger per module path, all writing to one
// process-wide receiver. Until a receiver is installed, records go nowhere.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace vireline::log {

// The logger of a module path such as "tavok_core::serial_connection". An empty path
// gives a logger whose records carry no module path.
std::shared_ptr<spdlog::logger> logger(std::string_view module_path);

// Makes `receiver` the process-wide destination of every record at or above `threshold`,
// replacing any receiver installed before.
void install(std::shared_ptr<spdlog::sinks::sink> receiver, spdlog::level::level_enum threshold);

// Removes the receiver: records go nowhere again.
void uninstall();

// One record as a line of the log file: "INFO [module] message\n". A record without a
// module path shows "<unnamed>"; line feeds inside the message are kept as they are.
std::string format_line(const spdlog::details::log_msg& record);

}  // namespace vireline::log
