#pragma once
// A fresh folder under the system's temporary folder, for this user alone, removed with
// everything in it at the end of the test.

#include <filesystem>

namespace vireline::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vireline::testing
