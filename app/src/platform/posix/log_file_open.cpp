#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file_open.hpp"
#include "vireline/posix/regular_file.hpp"

namespace quillon_app::platform {

std::expected<std::FILE*, std::error_code> open_log_file(const std::filesystem::path& path) {
  const int descriptor = vireline::posix::open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (descriptor < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace quillon_app::platform
