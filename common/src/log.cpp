/*
 * Keeps one registry of named spdlog loggers that all write through a single distributing sink,
 * guarded by one mutex. logger() creates a module's logger on its first request and hands the same
 * object back after that. install() points the shared sink at one receiver and sets the level of
 * every existing logger, and uninstall() empties the sink and turns every logger off. Because a
 * new logger copies the stored threshold, loggers made before or after install end at the same
 * level. format_line renders a record as "LEVEL [module] text" and a newline.
 */
#include "vireline/log.hpp"

#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>

namespace vireline::log {
namespace {

struct Registry {
  std::mutex mutex;
  // One dispatch shared by all module loggers: it serialises writing with its own lock,
  // so lines of different threads never interleave.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dispatch = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // Starts off, so loggers requested before install drop every record.
  spdlog::level::level_enum threshold = spdlog::level::off;
};

Registry& registry() {
  // Never destroyed: detached worker threads may still log while the process ends.
  static auto* instance = new Registry;
  return *instance;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    case spdlog::level::off:
    case spdlog::level::n_levels: break;
  }
  // off, n_levels and any other value fall back to "ERROR", as err and critical do.
  return "ERROR";
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view module_path) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // The transparent comparator std::less<> lets find take the string_view without building a
  // std::string.
  if (auto found = reg.loggers.find(module_path); found != reg.loggers.end()) return found->second;
  auto made = std::make_shared<spdlog::logger>(std::string(module_path), reg.dispatch);
  // Takes the current threshold, so a logger created after install needs no separate setup.
  made->set_level(reg.threshold);
  reg.loggers.emplace(std::string(module_path), made);
  return made;
}

void install(std::shared_ptr<spdlog::sinks::sink> receiver, spdlog::level::level_enum threshold) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Replaces the whole sink list, so only the latest receiver gets records.
  reg.dispatch->set_sinks({std::move(receiver)});
  reg.threshold = threshold;
  for (auto& [name, existing] : reg.loggers) existing->set_level(threshold);
}

void uninstall() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.dispatch->set_sinks({});
  reg.threshold = spdlog::level::off;
  for (auto& [name, existing] : reg.loggers) existing->set_level(spdlog::level::off);
}

std::string format_line(const spdlog::details::log_msg& record) {
  std::string line;
  std::string_view module = record.logger_name.size() == 0
                                ? std::string_view("<unnamed>")
                                : std::string_view(record.logger_name.data(), record.logger_name.size());
  // 10 covers the fixed text: a five-letter level name, " [", "] " and the newline (5 + 2 + 2 +
  // 1).
  line.reserve(module.size() + record.payload.size() + 10);
  line += level_name(record.level);
  line += " [";
  line += module;
  line += "] ";
  line.append(record.payload.data(), record.payload.size());
  line += '\n';
  return line;
}

}  // namespace vireline::log
