#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/log_file_open.hpp"

namespace quillon_app::platform {

std::expected<std::FILE*, std::error_code> open_log_file(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The system's own code says why; errno is not set by CreateFileW.
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  // A pipe or a device in the file's place would hold every record or swallow it.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return std::unexpected(std::error_code(ERROR_BAD_FILE_TYPE, std::system_category()));
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    const std::error_code error(errno, std::generic_category());
    CloseHandle(handle);
    return std::unexpected(error);
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) {
    const std::error_code error(errno, std::generic_category());
    _close(descriptor);
    return std::unexpected(error);
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace quillon_app::platform
