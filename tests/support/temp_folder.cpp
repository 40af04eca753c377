#include "support/temp_folder.hpp"

#include <random>
#include <string>

#include <fmt/format.h>

namespace vireline::testing {

TempFolder::TempFolder() {
  // A random name, taken only if no one else has it: tests in other processes make theirs
  // in the same place at the same time.
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / fmt::format("vireline-test-{:08x}", entropy());
  } while (!std::filesystem::create_directory(path_));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vireline::testing
