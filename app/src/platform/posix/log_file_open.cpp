#include <cerrno>

#include "platform/log_file_open.hpp"

namespace quillon_app::platform {

std::expected<std::FILE*, std::error_code> open_log_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace quillon_app::platform
