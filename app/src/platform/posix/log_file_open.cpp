#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file_open.hpp"

namespace quillon_app::platform {

std::expected<std::FILE*, std::error_code> open_log_file(const std::filesystem::path& path) {
  // Non-blocking for good: a FIFO without a reader fails to open instead of holding the
  // record, and one whose reader has stopped reading fails the write. A regular file, the
  // usual case, ignores the flag.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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
