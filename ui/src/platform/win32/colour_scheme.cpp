// Qt 6.4's windows platform follows the system's dark mode in its palette only when its
// option darkmode=2 asks for it; without, the window is always light. A platform the user
// chose, in QT_QPA_PLATFORM or with -platform on the command line, is left as it is.

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "platform/colour_scheme.hpp"
#include "platform/win32/platform_arguments.hpp"

namespace quillon_ui::platform {
namespace {

bool platform_variable_set() {
  const wchar_t* value = _wgetenv(L"QT_QPA_PLATFORM");
  return value != nullptr && *value != L'\0';
}

bool command_line_names_a_platform() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  const std::vector<std::wstring_view> views(arguments, arguments + count);
  const bool named = names_a_platform(views);
  LocalFree(arguments);
  return named;
}

}  // namespace

bool names_a_platform(std::span<const std::wstring_view> arguments) {
  for (const auto argument : arguments.subspan(arguments.empty() ? 0 : 1)) {
    if (argument == L"-platform" || argument == L"--platform") return true;
  }
  return false;
}

void follow_system_colour_scheme() {
  if (platform_variable_set() || command_line_names_a_platform()) return;
  // The C library's environment, which Qt reads, and the process's alike.
  _wputenv_s(L"QT_QPA_PLATFORM", L"windows:darkmode=2");
}

}  // namespace quillon_ui::platform
