/*
 * Starts Xvfb, which writes its display number to standard output, here the file "display" in the
 * folder. It waits for that line and keeps it as ":N", and destruction terminates the server.
 */
#include "support/x_server.hpp"

namespace vireline::testing {

XServer::XServer(const std::filesystem::path& folder, std::vector<std::string> environment)
    : process_("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp"}, std::move(environment),
               {.standard_output = folder / "display"}) {
  const std::string number = wait_for_file_lines(folder / "display", 1);
  if (!number.empty()) display_ = ":" + number.substr(0, number.find('\n'));
}

XServer::~XServer() { process_.terminate(); }

}  // namespace vireline::testing
