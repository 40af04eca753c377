/*
 * Makes a FIFO and keeps a non-blocking read end of it; read_lines polls that end in 100 ms slices
 * and appends each read of up to 512 bytes until enough line feeds arrive or a minute passes.
 */
#include "support/fifo_reader.hpp"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vireline::testing {

FifoReader::FifoReader(const std::filesystem::path& path) {
  // When mkfifo fails, nothing is opened, reader_ stays -1 and opened() answers false.
  if (::mkfifo(path.c_str(), 0600) == 0) reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

FifoReader::~FifoReader() { close(); }

std::string FifoReader::read_lines(std::size_t lines) {
  std::string content;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (static_cast<std::size_t>(std::ranges::count(content, '\n')) < lines &&
         std::chrono::steady_clock::now() < give_up) {
    pollfd readable{reader_, POLLIN, 0};
    // A timeout or failed poll only rechecks the line count and the deadline, so the minute bound
    // holds.
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t count = ::read(reader_, buffer, sizeof buffer);
    if (count > 0) content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

void FifoReader::close() {
  if (reader_ >= 0) ::close(reader_);
  reader_ = -1;
}

}  // namespace vireline::testing
