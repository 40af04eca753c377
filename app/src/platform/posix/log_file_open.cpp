#include <fcntl.h>
#include <unistd.h>

#include "platform/log_file_open.hpp"
#include "vireline/posix/regular_file.hpp"

namespace quillon_app::platform {

std::FILE* open_log_file(const std::filesystem::path& path) {
  const int descriptor = vireline::posix::open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::close(descriptor);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace quillon_app::platform
