#pragma once
// Opening a file named from outside the program (a file on a drive) when only a
// regular file will do. A FIFO or a device in its place must neither hold the open (a FIFO
// waits for its other end) nor be taken for the file (a device reads without end).

namespace vireline::posix {

// open(2) of `path` with `flags` (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) that never
// waits, keeping the descriptor only when it is a regular file; the descriptor then does
// blocking I/O. -1 with errno set otherwise: ENXIO, as open(2) gives for a FIFO without a
// reader, when something other than a regular file stands there.
int open_regular_file(const char* path, int flags);

}  // namespace vireline::posix
