// The instrument's serial side as a program of its own, for tests that run the updater as a
// separate process. It prints the path of the serial port to open, serves until its input
// ends or it is told to stop, then leaves the flash it received in the given folder as
// voice-flash.bin (from 0x08000000) and ui-flash.bin (from 0).
//
// Each input line names the MIDI command the instrument has just received,
// "StartVoiceBootloader" or "StartVoice", and switches the line as that command would. The
// name comes back on standard output once the switch is made: on a quiet line, bytes sent
// after that reach the new listener.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/serial_instrument.hpp"
#include "tavok_core/midi_connection.hpp"

namespace {

using vireline::sim::SerialInstrument;
using tavok_core::MidiCommand;

void follow(SerialInstrument& instrument, const std::string& line) {
  for (const auto& [name, command] : {std::pair{"StartVoiceBootloader", MidiCommand::StartVoiceBootloader},
                                      std::pair{"StartVoice", MidiCommand::StartVoice}}) {
    if (line != name) continue;
    const auto& message = tavok_core::command_message(command);
    instrument.follow_midi(vireline::sim::Bytes(message.begin(), message.end()));
    std::cout << line << std::endl;
    return;
  }
  std::cerr << "unknown command: " << line << '\n';
}

// Follows the commands on standard input until it ends or a stop signal comes.
void serve(SerialInstrument& instrument, int signals) {
  std::string pending;
  std::array<pollfd, 2> fds{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{signals, POLLIN, 0}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents != 0) return;
    std::array<char, 256> buffer{};
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count <= 0) return;
    pending.append(buffer.data(), static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty()) follow(instrument, line);
    }
    // No command is this long: drop the runaway line rather than hold it all.
    if (pending.size() > 256) pending.clear();
  }
}

void save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FLASH_FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];

  // Blocked before the server thread starts, so that only the signal descriptor sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);

  try {
    SerialInstrument instrument;
    std::cout << instrument.device_path() << std::endl;
    serve(instrument, signals);
    std::filesystem::create_directories(folder);
    save(folder / "voice-flash.bin", instrument.voice_flash());
    save(folder / "ui-flash.bin", instrument.ui_flash());
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
