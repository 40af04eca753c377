#include "update_sequence.hpp"

namespace quillon_app {

// Until the update procedures are wired in, Start ends in the error view at once rather
// than leaving the window in its updating view.
void run_update(WindowReporter reporter) { show_error(reporter, "The update is not part of this build yet."); }

}  // namespace quillon_app
