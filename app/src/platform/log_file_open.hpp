#pragma once
// Opens the log file for writing: created when missing, emptied when present, shared so
// that other processes may read, write and delete it while it is open, and unbuffered.
// Neither opening nor writing ever waits: what cannot take a record at once (a FIFO without
// a reader; on Windows anything but a disk file) fails, and the record is lost.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quillon_app::platform {

// The open file, or the system's error when it cannot be opened.
std::expected<std::FILE*, std::error_code> open_log_file(const std::filesystem::path& path);

}  // namespace quillon_app::platform
