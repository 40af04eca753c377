// The real program, started offscreen with an empty data folder, asks the simulated
// instrument on a JACK server for its version through real MIDI ports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "log_file.hpp"
#include "sim/jack_instrument.hpp"
#include "sim/jack_server.hpp"
#include "sim/version_reply.hpp"
#include "support/program_process.hpp"
#include "support/temp_folder.hpp"
#include "tavok_core/midi_connection.hpp"

namespace quillon_app {
namespace {

using ::testing::HasSubstr;

TEST(VersionCheckEndToEnd, TheProgramLogsTheHashesTheInstrumentReports) {
  // With an ALSA sequencer the program would take that and never see the JACK ports.
  if (vireline::testing::machine_has_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  vireline::sim::JackServer server;
  vireline::sim::JackInstrument instrument(server);
  instrument.answer_version_with(vireline::sim::version_reply(0x1a2b3c, 0x9b8d05a7a7, 0x4d5e6f, "V1.8"));

  vireline::testing::TempFolder data;
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                       "XDG_DATA_HOME=" + data.path().string()};
  std::ranges::move(vireline::testing::jack_server_environment(server.name()), std::back_inserter(environment));
  vireline::testing::ProgramProcess program(QUILLON_APP_PATH, std::move(environment));
  ASSERT_TRUE(program.started());
  const auto log = vireline::testing::wait_for_file_lines(log_path(data.path()), 5);
  EXPECT_EQ(log,
            "INFO [quillon_app] Firmware version V1.7\n"
            "DEBUG [quillon_app] Opening MIDI connection\n"
            "DEBUG [quillon_app] Requesting version from synth\n"
            "DEBUG [quillon_app] Got version hashes: UI 1a2b3c, USB 9b8d05a7a7, Voice 4d5e6f\n"
            "DEBUG [quillon_app] Updater version hash is 9b8d05a7a7\n");
  ASSERT_TRUE(instrument.wait_for_received(1));
  const auto& request = tavok_core::command_message(tavok_core::MidiCommand::RequestVersion);
  EXPECT_EQ(instrument.received().front(), std::vector<std::uint8_t>(request.begin(), request.end()));
  EXPECT_TRUE(program.wait_until_done_with_jack()) << "the version check keeps its MIDI connection open";
}

}  // namespace
}  // namespace quillon_app
