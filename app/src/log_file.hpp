#pragma once
// The program's log file: one file in the user's local application-data folder, emptied at
// the first record of each run, every record written through at once.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillon_app {

inline constexpr std::string_view LOG_DIR_NAME = "Hollowmeadows";
inline constexpr std::string_view LOG_FILE_NAME = "Vireline 6 Firmware Update.log";

std::filesystem::path log_path(const std::filesystem::path& local_app_data);

// Creates the log folder and installs the file as the receiver of every record at DEBUG and
// above. The file itself is opened at the first record. Fails, writing nothing, when a folder
// stands at the log path or the log folder cannot be made.
std::expected<void, std::string> start_file_logger(const std::filesystem::path& path);

// Start-up's log steps: finds the user's local application-data folder and starts the file
// logger on the log path in it. When either fails, that is a fatal error which writes
// nothing, since no logger runs yet.
void start_logging();

}  // namespace quillon_app
