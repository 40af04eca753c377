#include "support/temp_folder.hpp"

#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

namespace vireline::testing {
namespace {

// Makes `path` for this user alone; false when something is there already. On POSIX the
// folder is made with owner-only permissions rather than the umask's; on Windows it takes
// the permissions of the user's own temporary folder, which others cannot enter.
bool create_private_folder(const std::filesystem::path& path) {
#ifdef _WIN32
  return std::filesystem::create_directory(path);
#else
  if (::mkdir(path.c_str(), S_IRWXU) == 0) return true;
  if (errno == EEXIST) return false;
  throw std::filesystem::filesystem_error("cannot make a test folder", path,
                                          std::error_code(errno, std::generic_category()));
#endif
}

}  // namespace

TempFolder::TempFolder() {
  // A random name, taken only if no one else has it: tests in other processes make theirs
  // in the same place at the same time.
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / fmt::format("vireline-test-{:08x}", entropy());
  } while (!create_private_folder(path_));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vireline::testing
