// Qt 6.4's windows platform follows the system's dark mode in its palette only when its
// option darkmode=2 asks for it; without, the window is always light. The option goes into the
// application object's own arguments, not the environment, which the browser the help panel
// starts would inherit. A platform the user chose in QT_QPA_PLATFORM is left as it is: the
// -platform argument would override it.

#include <cstdlib>

#include "platform/colour_scheme.hpp"

namespace quillon_ui::platform {
namespace {

// Qt takes an empty QT_QPA_PLATFORM for none.
bool platform_variable_set() {
  const wchar_t* value = _wgetenv(L"QT_QPA_PLATFORM");
  return value != nullptr && *value != L'\0';
}

}  // namespace

std::vector<std::string> colour_scheme_arguments() {
  if (platform_variable_set()) return {};
  return {"-platform", "windows:darkmode=2"};
}

}  // namespace quillon_ui::platform
