/*
 * Opens a path without ever blocking and accepts only a regular file. Once the file is accepted,
 * it switches the descriptor back to blocking I/O; on any failure it closes the descriptor and
 * returns -1.
 */
#include "vireline/posix/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vireline::posix {

int open_regular_file(const char* path, int flags) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int descriptor = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (descriptor < 0) return -1;
  struct stat status {};
  int error = 0;
  if (::fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = ENXIO;
  } else if (const int status_flags = ::fcntl(descriptor, F_GETFL);
             status_flags < 0 || ::fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return descriptor;
  ::close(descriptor);
  // Set after close, which may itself change errno, so the caller sees the first failure.
  errno = error;
  return -1;
}

}  // namespace vireline::posix
