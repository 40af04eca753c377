// Windows has no signal for a pipe without a reader: the write fails with ERROR_NO_DATA,
// which is all the program needs.

#include "platform/closed_pipes.hpp"

namespace quillon_app::platform {

void let_writes_to_closed_pipes_fail() {}

}  // namespace quillon_app::platform
