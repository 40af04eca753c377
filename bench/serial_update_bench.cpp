// How fast the serial update procedures run against an instrument that answers at once, next
// to the floor the pseudo-terminal itself sets: a plain one-byte ping-pong with as many round
// trips. Run it by hand, optionally with the number of runs; it asserts nothing.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "platform/midi_service.hpp"
#include "platform/native_serial_port.hpp"
#include "platform/serial_service.hpp"
#include "sim/fake_midi_service.hpp"
#include "sim/listed_serial_service.hpp"
#include "sim/pseudo_terminal.hpp"
#include "sim/serial_instrument.hpp"
#include "tavok_core/build.hpp"
#include "tavok_core/firmware_update.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using tavok_core::platform::ScopedService;
using vireline::sim::Bytes;

constexpr auto STEP_TIMEOUT = std::chrono::seconds(10);

Bytes random_image(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes image(size);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(generator());
  return image;
}

// Wall time, and the processor time of the calling thread: the host's own work, which other
// load on the machine hardly changes.
struct Sample {
  Seconds wall;
  Seconds host;
};

Seconds thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return Seconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9);
}

class Stopwatch {
 public:
  Sample elapsed() const { return {Clock::now() - wall_, thread_time() - host_}; }

 private:
  Clock::time_point wall_ = Clock::now();
  Seconds host_ = thread_time();
};

std::size_t chunks_of(std::size_t size) { return (size + 255) / 256; }

// Notes when the erasing starts, so that the voice update's fixed second of draining the line
// before it synchronises can be told apart from its exchanges.
class TimingReporter final : public tavok_core::ProgressReporter {
 public:
  void set_status(std::string status) override {
    if (status == "Erasing...") erasing_at = Stopwatch();
  }
  void set_progress(float) override {}
  void set_indeterminate(bool) override {}

  Stopwatch erasing_at;
};

// Echoes every byte back until `total` bytes have come and gone.
void echo(int controller, std::size_t total) {
  std::uint8_t buffer[256];
  while (total > 0) {
    pollfd fd{controller, POLLIN, 0};
    ::poll(&fd, 1, -1);
    const ssize_t count = ::read(controller, buffer, sizeof buffer);
    if (count <= 0) continue;
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = ::write(controller, buffer + done, static_cast<std::size_t>(count - done));
      if (written > 0) done += written;
    }
    total -= static_cast<std::size_t>(count);
  }
}

// One byte out, one byte back, `round_trips` times, through the engine's own port layer.
Sample ping_pong(std::size_t round_trips) {
  vireline::sim::PseudoTerminal line;
  auto port = tavok_core::platform::open_native_serial_port(line.device_path());
  if (!port) throw std::runtime_error("cannot open the pseudo-terminal");
  std::thread peer(echo, line.controller(), round_trips);
  const Stopwatch stopwatch;
  std::uint8_t byte = 0x55;
  for (std::size_t i = 0; i < round_trips; ++i) {
    if (!(*port)->write({&byte, 1}) || !(*port)->read({&byte, 1})) throw std::runtime_error("ping-pong failed");
  }
  const Sample took = stopwatch.elapsed();
  peer.join();
  return took;
}

// The voice update's writes and waits, one field per write as the engine must, from a host
// that does nothing else: no deadlines, no logging, no reports. Against the engine's run this
// is the engine's own cost; against the ping-pong, the cost of the protocol's extra writes.
Sample bare_voice_update(tavok_core::platform::SerialPort& port, vireline::sim::SerialInstrument& instrument,
                         std::span<const std::uint8_t> image) {
  const auto put = [&port](std::initializer_list<std::uint8_t> bytes) {
    if (!port.write(std::span(bytes.begin(), bytes.size()))) throw std::runtime_error("write failed");
  };
  const auto answer = [&port] {
    std::uint8_t byte = 0;
    if (!port.read({&byte, 1}) || byte != 0x79) throw std::runtime_error("no acknowledgement");
  };
  instrument.listen(vireline::sim::Listener::VoiceBootloader);
  put({0x7F});
  answer();

  const Stopwatch stopwatch;
  const auto sectors = static_cast<std::uint8_t>((image.size() + 0x1FFFF) >> 17);
  put({0x44, 0xBB});
  answer();
  put({0x00, static_cast<std::uint8_t>(sectors - 1)});
  std::uint8_t checksum = static_cast<std::uint8_t>(sectors - 1);
  for (std::uint8_t sector = 0; sector < sectors; ++sector) {
    put({0x00, sector});
    checksum ^= sector;
  }
  put({checksum});
  answer();
  for (std::size_t offset = 0; offset < image.size(); offset += 256) {
    const auto chunk = image.subspan(offset, std::min<std::size_t>(256, image.size() - offset));
    const auto address = static_cast<std::uint32_t>(0x08000000 + offset);
    const std::uint8_t a[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    put({0x31, 0xCE});
    answer();
    put({a[0], a[1], a[2], a[3]});
    put({static_cast<std::uint8_t>(a[0] ^ a[1] ^ a[2] ^ a[3])});
    answer();
    auto sum = static_cast<std::uint8_t>(chunk.size() - 1);
    put({sum});
    if (!port.write(chunk)) throw std::runtime_error("write failed");
    for (const auto byte : chunk) sum ^= byte;
    put({sum});
    answer();
  }
  return stopwatch.elapsed();
}

template <typename T>
T median(std::vector<T> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Medians over the runs. Each run is set against the ping-pong of the same run, so that load
// elsewhere on the machine, which comes and goes, mostly cancels out of the comparison.
void report(const char* what, std::size_t round_trips, const std::vector<Sample>& runs,
            const std::vector<Sample>& floors) {
  std::vector<Seconds> wall;
  std::vector<Seconds> host;
  std::vector<double> wall_ratio;
  std::vector<double> host_ratio;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    wall.push_back(runs[run].wall);
    host.push_back(runs[run].host);
    wall_ratio.push_back(runs[run].wall / floors[run].wall);
    host_ratio.push_back(runs[run].host / floors[run].host);
  }
  const auto trips = static_cast<double>(round_trips);
  std::printf("%-28s %5zu round trips  %6.3f s  %6.0f /s  %+6.1f %%   host %5.2f us per round trip  %+6.1f %%\n", what,
              round_trips, median(wall).count(), trips / median(wall).count(), 100.0 * (median(wall_ratio) - 1.0),
              median(host).count() * 1e6 / trips, 100.0 * (median(host_ratio) - 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  // More runs steady the medians on a busy machine.
  const int RUNS = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  vireline::sim::SerialInstrument instrument;
  vireline::sim::ListedSerialService serial_service{
      {vireline::sim::ListedSerialService::instrument_at(instrument.device_path())}};
  ScopedService<tavok_core::platform::SerialService> serial_scope(serial_service);
  vireline::sim::FakeMidiService midi_service{vireline::sim::FakeMidiService::instrument_ports(),
                                              vireline::sim::FakeMidiService::instrument_ports()};
  midi_service.on_send([&instrument](const Bytes& message) { instrument.follow_midi(message); });
  ScopedService<tavok_core::platform::MidiService> midi_scope(midi_service);

  auto midi = tavok_core::MidiConnection::connect([](std::uint64_t, std::span<const std::uint8_t>) {});
  auto serial = tavok_core::SerialConnection::connect();
  if (!midi || !serial) {
    std::fprintf(stderr, "cannot connect to the simulated instrument\n");
    return 1;
  }

  const Bytes voice = random_image(723'013, 1);
  const Bytes ui_firmware = random_image(863'840, 2);
  const Bytes ui_data = random_image(981'907, 3);
  const auto data_address = static_cast<std::uint32_t>(tavok_core::end_of_flash_offset(ui_data.size(), 0x200000, 0x800));
  const std::vector<tavok_core::FirmwareSegment> segments{{0, ui_firmware}, {data_address, ui_data}};
  // Erase command, erase, then three answers per chunk; the synchronisation before the
  // erase is left out with the drain.
  const std::size_t voice_trips = 2 + 3 * chunks_of(voice.size());
  // Ready, a header per segment, then one answer per chunk.
  const std::size_t ui_trips = 1 + segments.size() + chunks_of(ui_firmware.size()) + chunks_of(ui_data.size());

  std::vector<Sample> voice_times;
  std::vector<Seconds> whole_voice_times;
  std::vector<Sample> ui_times;
  std::vector<Sample> voice_floors;
  std::vector<Sample> bare_voice_times;
  std::vector<Sample> ui_floors;
  for (int run = 0; run < RUNS; ++run) {
    TimingReporter reporter;
    const Stopwatch voice_start;
    if (!tavok_core::update_voice(voice, *midi, *serial, reporter, STEP_TIMEOUT)) {
      std::fprintf(stderr, "the voice update failed\n");
      return 1;
    }
    voice_times.push_back(reporter.erasing_at.elapsed());
    whole_voice_times.push_back(voice_start.elapsed().wall);
    // The voice firmware's start handed the line to the UI receiver, as in the real sequence.
    const Stopwatch ui_start;
    if (!tavok_core::update_ui(segments, *serial, reporter, STEP_TIMEOUT)) {
      std::fprintf(stderr, "the UI upload failed\n");
      return 1;
    }
    ui_times.push_back(ui_start.elapsed());
    voice_floors.push_back(ping_pong(voice_trips));
    bare_voice_times.push_back(bare_voice_update(serial->port(), instrument, voice));
    ui_floors.push_back(ping_pong(ui_trips));
  }

  std::printf("Medians of %d runs against an instrument that answers at once: wall time, round trips per second,\n"
              "against a ping-pong with as many round trips in the same run; the host thread's processor time.\n",
              RUNS);
  std::printf("voice update, whole call: %.3f s, of which the drain of the line before it synchronises takes 1 s\n",
              median(whole_voice_times).count());
  report("voice update, erase to end", voice_trips, voice_times, voice_floors);
  report("same writes, bare host", voice_trips, bare_voice_times, voice_floors);
  report("ping-pong", voice_trips, voice_floors, voice_floors);
  report("UI upload, whole call", ui_trips, ui_times, ui_floors);
  report("ping-pong", ui_trips, ui_floors, ui_floors);
  return 0;
}
