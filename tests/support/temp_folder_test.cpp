#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/temp_folder.hpp"

namespace vireline::testing {
namespace {

namespace fs = std::filesystem;

// Whatever the umask would let through, no one else may look into a test's folder.
TEST(TempFolder, IsPrivateToTheUserWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  fs::perms made;
  {
    const TempFolder folder;
    made = fs::status(folder.path()).permissions();
  }
  ::umask(previous);
  EXPECT_EQ(fmt::format("{:o}", static_cast<unsigned>(made)), "700");
}

}  // namespace
}  // namespace vireline::testing
