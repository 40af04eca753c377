#pragma once
// A FIFO that a test puts where a program writes, and the test's reading end of it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vireline::testing {

class FifoReader {
 public:
  // Makes a FIFO at `path` and opens it for reading without waiting for a writer, so that a
  // program opening it for writing finds a reader.
  explicit FifoReader(const std::filesystem::path& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  bool opened() const { return reader_ >= 0; }
  // Everything read until it holds `lines` lines, or what came in a generous minute, so that
  // a fault fails the test instead of hanging it.
  std::string read_lines(std::size_t lines);
  // The reader goes away and the FIFO stays: a program's writes from now on find no reader.
  void close();

 private:
  int reader_ = -1;
};

}  // namespace vireline::testing
