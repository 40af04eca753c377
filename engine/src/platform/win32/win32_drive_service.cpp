// The drive service on Windows: the volume functions list the drives and tell their types,
// and files are opened, read and written with the Win32 file API.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/drive_service.hpp"
#include "platform/os_error.hpp"
#include "text_encoding.hpp"

namespace tavok_core::platform {
namespace {

// UTF-16 units from utf16_from_utf8 and the buffers of logical_drive_strings reach the
// wide-character API by copy or by reinterpret_cast, which relies on the two types having the same
// size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The largest count one ReadFile or WriteFile call takes.
constexpr std::size_t largest_transfer = std::numeric_limits<DWORD>::max();

std::expected<std::wstring, OsError> wide_path(std::string_view path) {
  const auto units = utf16_from_utf8(path);
  // Malformed UTF-8 fails as ERROR_INVALID_NAME before any system call is made.
  if (!units) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  return std::wstring(units->begin(), units->end());
}

// An open file handle, closed with its owner.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  // The handle is closed once, when the owning file object is destroyed; copying is deleted so two
  // owners never close the same handle.
  ~Handle() { CloseHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}

  // Reads 4096 bytes at a time until ReadFile reports zero bytes, the end of the file. The limit
  // is checked after each append: with a limit of 4096 a 4096-byte file comes back whole, while a
  // 4097-byte file fails as ERROR_FILE_TOO_LARGE once its second chunk arrives.
  std::expected<std::string, OsError> read_to_end(std::size_t limit) override {
    std::string content;
    char chunk[4096];
    for (;;) {
      DWORD count = 0;
      if (!ReadFile(handle_.get(), chunk, sizeof chunk, &count, nullptr)) return std::unexpected(last_os_error());
      if (count == 0) return content;
      content.append(chunk, count);
      if (content.size() > limit) return std::unexpected(os_error_from_code(ERROR_FILE_TOO_LARGE));
    }
  }

 private:
  Handle handle_;
};

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}

  std::expected<std::size_t, OsError> write(std::span<const std::uint8_t> bytes) override {
    // One call moves at most largest_transfer bytes, so a larger span is cut down and the returned
    // count, below bytes.size(), tells the caller how much is still to write.
    const auto offered = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
    DWORD count = 0;
    if (!WriteFile(handle_.get(), bytes.data(), offered, &count, nullptr)) return std::unexpected(last_os_error());
    return count;
  }

 private:
  Handle handle_;
};

std::expected<HANDLE, OsError> open_file(std::string_view path, DWORD access, DWORD disposition) {
  const auto wide = wide_path(path);
  if (!wide) return std::unexpected(wide.error());
  // Sharing read, write and delete lets other programs keep using the file while it is open here.
  const HANDLE handle = CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  // A pipe or a device named like the file would wait or read without end.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // No Handle owns the handle yet, so it has to be closed by hand before the error is returned.
    CloseHandle(handle);
    return std::unexpected(os_error_from_code(ERROR_BAD_FILE_TYPE));
  }
  return handle;
}

class Win32DriveService final : public DriveService {
 public:
  // Passes on GetLogicalDriveStringsW's result: the characters written without the final null, the
  // size needed when the buffer is too small, or 0 on failure.
  std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override {
    return GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), reinterpret_cast<wchar_t*>(buffer.data()));
  }

  std::uint32_t drive_type(std::u16string_view root) override {
    // Copied into a wstring because the view need not end in a null, which GetDriveTypeW needs.
    const std::wstring terminated(root.begin(), root.end());
    return GetDriveTypeW(terminated.c_str());
  }

  std::expected<std::unique_ptr<ReadableFile>, OsError> open_for_reading(std::string_view path) override {
    const auto handle = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (!handle) return std::unexpected(handle.error());
    return std::make_unique<Win32ReadableFile>(*handle);
  }

  std::expected<std::unique_ptr<WritableFile>, OsError> create_for_writing(std::string_view path) override {
    // CREATE_ALWAYS empties an existing file or creates a new one.
    const auto handle = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (!handle) return std::unexpected(handle.error());
    return std::make_unique<Win32WritableFile>(*handle);
  }
};

}  // namespace

template <>
DriveService& native_service<DriveService>() {
  // Built on the first call and kept for the life of the program; current_service returns it
  // unless a ScopedService has put another service in its place.
  static Win32DriveService service;
  return service;
}

}  // namespace tavok_core::platform
