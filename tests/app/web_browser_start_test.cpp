// The web browser the help panel opens starts as any program would: however the updater
// treats a pipe without a reader for itself, a write to one ends the browser's tools as they
// expect. It runs on an X server of the test's own, since the offscreen platform opens no
// web address.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/closed_pipes.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"
#include "support/test_window.hpp"
#include "support/x_server.hpp"
#include "window_bridge.hpp"

namespace quillon_app {
namespace {

// The signal set a line of /proc/<pid>/status gives, such as "SigIgn:\t0000000000001000".
std::uint64_t signal_set(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " in " << status;
  return 0;
}

TEST(WebBrowserStart, ABrokenPipeEndsTheBrowserAsItWouldAnyProgram) {
  vireline::testing::TempFolder folder;
  vireline::testing::XServer x_server(folder.path(), {"PATH=/usr/bin:/bin"});
  ASSERT_FALSE(x_server.display().empty()) << "the X server did not start";
  // The system's handler for web addresses, as Qt finds it: it notes how it was started.
  const auto handler = folder.path() / "xdg-open";
  const auto started = folder.path() / "browser started";
  std::ofstream(handler) << "#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/$$/status > '" << started.string() << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  setenv("PATH", (folder.path().string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("DISPLAY", x_server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto window = vireline::testing::make_window();
  ASSERT_TRUE(window);

  // What start-up does for the updater itself.
  platform::let_writes_to_closed_pipes_fail();
  open_website();

  const auto status = vireline::testing::wait_for_file_lines(started, 2);
  constexpr std::uint64_t broken_pipe = std::uint64_t{1} << (SIGPIPE - 1);
  EXPECT_EQ(signal_set(status, "SigIgn") & broken_pipe, 0u) << "the browser ignores broken pipes";
  EXPECT_EQ(signal_set(status, "SigBlk") & broken_pipe, 0u) << "the browser holds broken pipes back";
}

}  // namespace
}  // namespace quillon_app
