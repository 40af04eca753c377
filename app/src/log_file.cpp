#include "log_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/base_sink.h>

#include "platform/local_app_data.hpp"
#include "platform/log_file_open.hpp"
#include "vireline/fatal_error.hpp"
#include "vireline/log.hpp"

namespace quillon_app {
namespace {

// Opens its file at the first record rather than at start-up, so that a run that never
// logs leaves the previous run's file alone. A record that cannot be written is lost with a
// note on the standard error stream; the next record tries again.
class LazyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LazyFileSink(std::filesystem::path path) : path_(std::move(path)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& record) override {
    if (file_ == nullptr) {
      const auto opened = platform::open_log_file(path_);
      if (!opened) {
        std::fprintf(stderr, "log record lost: cannot open the log file: %s\n", opened.error().message().c_str());
        return;
      }
      file_ = *opened;
    }
    const std::string line = vireline::log::format_line(record);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
      std::fprintf(stderr, "log record lost: cannot write the log file: %s\n", std::strerror(errno));
      std::clearerr(file_);
    }
  }
  void flush_() override {}

 private:
  std::filesystem::path path_;
  // Never closed: the file stays open to the end of the process.
  std::FILE* file_ = nullptr;
};

}  // namespace

std::filesystem::path log_path(const std::filesystem::path& local_app_data) {
  return local_app_data / LOG_DIR_NAME / LOG_FILE_NAME;
}

std::expected<void, std::string> start_file_logger(const std::filesystem::path& path) {
  std::error_code error;
  // Anything else at the path (a FIFO, a device, a dangling link) may still take records or
  // lose them one by one; a folder never takes any.
  if (std::filesystem::is_directory(path, error)) return std::unexpected("the log path is a folder");
  const auto folder = path.parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  if (!std::filesystem::is_directory(folder, error)) return std::unexpected("the log folder is not a folder");
  vireline::log::install(std::make_shared<LazyFileSink>(path), spdlog::level::debug);
  return {};
}

void start_logging() {
  const auto local_app_data = platform::local_app_data_folder();
  if (!local_app_data) vireline::fatal("the local application-data folder cannot be determined");
  if (auto started = start_file_logger(log_path(*local_app_data)); !started) {
    vireline::fatal("the logger cannot start: " + started.error());
  }
}

}  // namespace quillon_app
