// The real program when nobody reads its standard error stream any more: the notes that go
// there are lost like the records they tell of, and it goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>

#include "log_file.hpp"
#include "sim/jack_instrument.hpp"
#include "sim/jack_server.hpp"
#include "support/fifo_reader.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"

namespace quillon_app {
namespace {

TEST(ClosedPipeEndToEnd, AStandardErrorStreamWithoutAReaderEndsNothing) {
  // With an ALSA sequencer the program would take that and never see the JACK ports.
  if (vireline::testing::machine_has_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  vireline::sim::JackServer server;
  vireline::sim::JackInstrument instrument(server);
  vireline::testing::TempFolder data;

  // Every record is lost, the log being a FIFO that nobody reads, and every note of that goes
  // to a pipe that nobody reads either.
  std::filesystem::create_directories(log_path(data.path()).parent_path());
  vireline::testing::FifoReader log_reader(log_path(data.path()));
  ASSERT_TRUE(log_reader.opened());
  log_reader.close();
  int error_pipe[2];
  ASSERT_EQ(::pipe2(error_pipe, O_CLOEXEC), 0);
  ::close(error_pipe[0]);
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                       "XDG_DATA_HOME=" + data.path().string()};
  std::ranges::move(vireline::testing::jack_server_environment(server.name()), std::back_inserter(environment));
  vireline::testing::ProgramProcess program(QUILLON_APP_PATH, {}, std::move(environment),
                                            {.standard_error_descriptor = error_pipe[1]});
  ::close(error_pipe[1]);
  ASSERT_TRUE(program.started());

  // Notes come before: the first record's on the main thread before the window, and the
  // version check's first record's before it connects.
  EXPECT_TRUE(instrument.wait_for_connections(1, 1)) << "the program did not connect to the instrument";
  EXPECT_TRUE(program.wait_until_done_with_jack());
  EXPECT_EQ(program.terminate(), SIGTERM) << "the program had ended by itself";
}

}  // namespace
}  // namespace quillon_app
