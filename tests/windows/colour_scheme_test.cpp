// Asking Qt's windows platform to follow the system's dark mode through the application
// object's arguments, unless the user chose a platform. Qt itself has no mingw build here:
// what is checked is the argument list Qt would get and the environment it would read.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/colour_scheme.hpp"

namespace quillon_ui::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Whether the process's environment holds QT_QPA_PLATFORM, as a program started from here,
// such as the browser, would inherit it.
bool process_has_platform_variable() {
  wchar_t value[256];
  return GetEnvironmentVariableW(L"QT_QPA_PLATFORM", value, 256) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

class Win32ColourScheme : public ::testing::Test {
 protected:
  // An empty value removes the variable.
  ~Win32ColourScheme() override { _wputenv_s(L"QT_QPA_PLATFORM", L""); }
};

TEST_F(Win32ColourScheme, AsksTheWindowsPlatformToFollowDarkModeWithoutTouchingTheEnvironment) {
  ASSERT_EQ(_wputenv_s(L"QT_QPA_PLATFORM", L""), 0);
  EXPECT_THAT(colour_scheme_arguments(), ElementsAre("-platform", "windows:darkmode=2"));
  EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
  EXPECT_FALSE(process_has_platform_variable());
}

TEST_F(Win32ColourScheme, LeavesAPlatformTheUserChoseAlone) {
  ASSERT_EQ(_wputenv_s(L"QT_QPA_PLATFORM", L"windows:darkmode=1"), 0);
  EXPECT_THAT(colour_scheme_arguments(), IsEmpty());
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "windows:darkmode=1");
}

}  // namespace
}  // namespace quillon_ui::platform
