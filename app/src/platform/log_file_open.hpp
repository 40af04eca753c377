#pragma once
// Opens the log file for writing: created when missing, emptied when present, shared so
// that other processes may read, write and delete it while it is open, and unbuffered. Only
// a regular file opens, and opening never waits.

#include <cstdio>
#include <filesystem>

namespace quillon_app::platform {

// Null when the file cannot be opened; errno (or the last Windows error) then says why.
std::FILE* open_log_file(const std::filesystem::path& path);

}  // namespace quillon_app::platform
