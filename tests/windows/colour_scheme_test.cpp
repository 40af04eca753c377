// Asking Qt's windows platform to follow the system's dark mode, unless the user chose a
// platform. Qt itself has no mingw build here: what is checked is the request Qt reads.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/colour_scheme.hpp"
#include "platform/win32/platform_arguments.hpp"

namespace quillon_ui::platform {
namespace {

struct CommandLine {
  std::vector<std::wstring_view> arguments;
  bool names_a_platform;
};

TEST(Win32ColourScheme, OnlyAPlatformArgumentChoosesThePlatform) {
  const CommandLine cases[] = {
      {{L"quillon-app.exe"}, false},
      {{}, false},
      {{L"quillon-app.exe", L"-platform", L"windows:darkmode=1"}, true},
      {{L"quillon-app.exe", L"--platform", L"offscreen"}, true},
      {{L"quillon-app.exe", L"-platformpluginpath", L"C:\\plugins"}, false},
      {{L"quillon-app.exe", L"-reverse"}, false},
      // The program's own name is not an argument, whatever it is.
      {{L"-platform"}, false},
  };
  for (const auto& [arguments, named] : cases) {
    std::wstring line;
    for (const auto argument : arguments) line.append(argument).append(L" ");
    SCOPED_TRACE(std::string(line.begin(), line.end()));
    EXPECT_EQ(names_a_platform(arguments), named);
  }
}

// QT_QPA_PLATFORM as Qt reads it, from the C library, and as programs started from here see
// it, from the process's environment; they must agree.
std::optional<std::string> platform_variable() {
  const char* library_value = std::getenv("QT_QPA_PLATFORM");
  wchar_t process_value[256];
  const DWORD length = GetEnvironmentVariableW(L"QT_QPA_PLATFORM", process_value, 256);
  const std::wstring wide(process_value, length);
  EXPECT_EQ(library_value == nullptr ? std::string() : std::string(library_value), std::string(wide.begin(), wide.end()));
  if (library_value == nullptr) return std::nullopt;
  return library_value;
}

class Win32ColourSchemeRequest : public ::testing::Test {
 protected:
  ~Win32ColourSchemeRequest() override { _wputenv_s(L"QT_QPA_PLATFORM", L""); }
};

TEST_F(Win32ColourSchemeRequest, AsksTheWindowsPlatformToFollowDarkMode) {
  ASSERT_EQ(_wputenv_s(L"QT_QPA_PLATFORM", L""), 0);
  follow_system_colour_scheme();
  EXPECT_EQ(platform_variable(), "windows:darkmode=2");
}

TEST_F(Win32ColourSchemeRequest, LeavesAPlatformTheUserChoseAlone) {
  ASSERT_EQ(_wputenv_s(L"QT_QPA_PLATFORM", L"windows:darkmode=1"), 0);
  follow_system_colour_scheme();
  EXPECT_EQ(platform_variable(), "windows:darkmode=1");
}

}  // namespace
}  // namespace quillon_ui::platform
