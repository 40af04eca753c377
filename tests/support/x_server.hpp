#pragma once
// An X server of the test's own (Xvfb, reached through its socket only), for programs that
// need a real display.

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_process.hpp"

namespace vireline::testing {

class XServer {
 public:
  // Starts the server with `environment`, keeping its files in `folder`, and waits until it
  // names its display.
  XServer(const std::filesystem::path& folder, std::vector<std::string> environment);
  // Asks the server to end and waits for it.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // What DISPLAY holds for a program to use this server, such as ":1"; empty when the server
  // did not start.
  const std::string& display() const { return display_; }

  // Stops the server until resume(). Meanwhile a program that connects to it waits.
  void pause() const { process_.pause(); }
  void resume() const { process_.resume(); }

 private:
  ProgramProcess process_;
  std::string display_;
};

}  // namespace vireline::testing
