// The log file on Windows: its folder from the known folder FOLDERID_LocalAppData, opened at
// the first record and emptied, written through, readable by other programs while it is
// written, and start-up's end when its place is taken.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "listening_pipe.hpp"
#include "log_file.hpp"
#include "platform/local_app_data.hpp"
#include "platform/log_file_open.hpp"
#include "scoped_registry_value.hpp"
#include "vireline/fatal_error.hpp"
#include "vireline/log.hpp"

namespace quillon_app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vireline::windows_testing::ListeningPipe;
using vireline::windows_testing::ScopedRegistryValue;

constexpr const wchar_t* user_shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

fs::path this_program_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// What another program reads from `path` while this one holds it open: print_shared_file's
// output, or nothing when it could not open or read the file.
std::optional<std::string> read_by_another_program(const fs::path& path) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  if (!CreatePipe(&output_read, &output_write, &inherited, 0)) return std::nullopt;
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + (this_program_folder() / "print_shared_file.exe").wstring() + L"\" \"" + path.wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(output_write);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(output_read, buffer, sizeof buffer, &count, nullptr) && count > 0) output.append(buffer, count);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(output_read);
  if (!started) return std::nullopt;
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (exit_code != 0) return std::nullopt;
  return output;
}

// The user's local application-data folder moved to a folder of the test's own, as the
// system allows, and moved back afterwards: a fixed folder, so that a death test's child
// process, which runs the test again from its start, finds the same one.
class Win32LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    local_app_data_ = fs::temp_directory_path() / "vireline-log-file-tests" / test->name();
    fs::remove_all(local_app_data_);
    fs::create_directories(local_app_data_);
    moved_.emplace(user_shell_folders, L"Local AppData", REG_EXPAND_SZ, local_app_data_.wstring());
  }

  void TearDown() override {
    vireline::log::uninstall();
    moved_.reset();
  }

  fs::path log_file() const { return local_app_data_ / "Hollowmeadows" / "Vireline 6 Firmware Update.log"; }

  fs::path local_app_data_;
  std::optional<ScopedRegistryValue> moved_;
};

TEST_F(Win32LogFile, LiesInTheKnownLocalApplicationDataFolder) {
  EXPECT_EQ(platform::local_app_data_folder(), local_app_data_);
  EXPECT_EQ(log_path(*platform::local_app_data_folder()), log_file());
}

// What a previous run left: longer than everything this run writes, so that any of it left
// behind shows.
const std::string previous_run = [] {
  std::string text;
  for (int record = 0; record < 8; ++record) text += "INFO [quillon_app] a record of a previous run\n";
  return text;
}();

TEST_F(Win32LogFile, IsEmptiedAtTheFirstRecordWrittenThroughAndReadableByOthersMeanwhile) {
  fs::create_directories(log_file().parent_path());
  std::ofstream(log_file(), std::ios::binary) << previous_run;

  start_logging();
  EXPECT_EQ(file_text(log_file()), previous_run) << "nothing happens before the first record";

  auto module = vireline::log::logger("quillon_app");
  module->info("Firmware version {}", "V1.7");
  EXPECT_EQ(read_by_another_program(log_file()), "INFO [quillon_app] Firmware version V1.7\n");
  module->debug("two\nlines");
  EXPECT_EQ(read_by_another_program(log_file()),
            "INFO [quillon_app] Firmware version V1.7\nDEBUG [quillon_app] two\nlines\n")
      << "each record is in the file at once, with line feeds alone";
}

// Every file and folder below `folder`, with the files' contents.
std::map<fs::path, std::string> tree(const fs::path& folder) {
  std::map<fs::path, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries[entry.path()] = entry.is_regular_file() ? file_text(entry.path()) : "(folder)";
  }
  return entries;
}

TEST_F(Win32LogFile, ARecordIsLostWhileAnotherProgramHoldsTheFileUnsharedAndTheNoteSaysWhy) {
  fs::create_directories(log_file().parent_path());
  std::ofstream(log_file(), std::ios::binary) << previous_run;
  // A program that reads the file and lets no one write it meanwhile.
  const HANDLE holder = CreateFileW(log_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  start_logging();
  auto module = vireline::log::logger("quillon_app");

  ::testing::internal::CaptureStderr();
  module->info("lost");
  const std::string note = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(note, HasSubstr("log record lost"));
  EXPECT_THAT(note, HasSubstr(std::system_category().message(ERROR_SHARING_VIOLATION)));

  CloseHandle(holder);
  module->info("kept");
  EXPECT_EQ(file_text(log_file()), "INFO [quillon_app] kept\n") << "the next record tries again";
}

// A pipe or a device at the log's path would take the records where no one reads them, or
// hold the program up; the record is lost with its note instead, and the handle let go.
TEST(Win32LogFileOpen, RefusesAPipeAndADeviceAndHoldsNeither) {
  const ListeningPipe pipe;
  const std::pair<const char*, std::wstring> cases[] = {{"the null device", L"\\\\.\\NUL"}, {"a named pipe", pipe.path()}};
  for (const auto& [description, path] : cases) {
    SCOPED_TRACE(description);
    const auto opened = platform::open_log_file(path);
    EXPECT_EQ(opened ? std::error_code() : opened.error(), std::error_code(ERROR_BAD_FILE_TYPE, std::system_category()));
  }
  EXPECT_EQ(pipe.client(), ListeningPipe::Client::Gone);
}

// What the log tests do to the user's registry is undone, whether the value was there or not.
TEST(ScopedRegistryValue, PutsBackThePreviousValueOrItsAbsence) {
  const std::wstring key = L"Software\\Vireline test scratch";
  const auto stored = [&](const wchar_t* name) -> std::optional<std::pair<DWORD, std::wstring>> {
    wchar_t text[64]{};
    DWORD size = sizeof text;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, text, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::pair{type, std::wstring(text)};
  };
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"there", REG_EXPAND_SZ, L"%USERPROFILE%\\before",
                            sizeof L"%USERPROFILE%\\before"),
            ERROR_SUCCESS);
  {
    const ScopedRegistryValue there(key, L"there", REG_SZ, L"during");
    const ScopedRegistryValue absent(key, L"absent", REG_SZ, L"during");
    EXPECT_EQ(stored(L"there"), std::pair(static_cast<DWORD>(REG_SZ), std::wstring(L"during")));
    EXPECT_EQ(stored(L"absent"), std::pair(static_cast<DWORD>(REG_SZ), std::wstring(L"during")));
  }
  EXPECT_EQ(stored(L"there"), std::pair(static_cast<DWORD>(REG_EXPAND_SZ), std::wstring(L"%USERPROFILE%\\before")));
  EXPECT_EQ(stored(L"absent"), std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

struct StartupFailure {
  const char* description;
  // Puts something in the log's way in the local application-data folder.
  void (*arrange)(const fs::path& log_file);
};

TEST_F(Win32LogFile, StartUpEndsWith101AndWritesNothingWhenTheLogsPlaceIsTaken) {
  const StartupFailure cases[] = {
      {"a file where the log folder belongs",
       [](const fs::path& log_file) { std::ofstream(log_file.parent_path(), std::ios::binary) << "in the way"; }},
      {"a folder where the log file belongs", [](const fs::path& log_file) { fs::create_directories(log_file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(local_app_data_);
    fs::create_directories(local_app_data_);
    c.arrange(log_file());
    const auto before = tree(local_app_data_);
    EXPECT_EXIT(
        {
          vireline::install_fatal_error_hook();
          start_logging();
        },
        ::testing::ExitedWithCode(vireline::fatal_exit_code), "");
    EXPECT_EQ(tree(local_app_data_), before);
  }
}

}  // namespace
}  // namespace quillon_app
