#include "qt_fatal_messages.hpp"

#include <cstdlib>
#include <string>

#include <QString>
#include <QtGlobal>

#include "vireline/fatal_error.hpp"

namespace quillon_app {
namespace {

QtMessageHandler previous_handler = nullptr;

void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) previous_handler(type, context, message);
    return;
  }
  // The toolkit aborts after a fatal message; end with the program's own record and code
  // instead, whichever thread it came from.
  vireline::write_fatal_error_record(vireline::FatalError(message.toStdString()));
  std::_Exit(vireline::fatal_exit_code);
}

}  // namespace

void route_qt_fatal_messages() { previous_handler = qInstallMessageHandler(handle_qt_message); }

}  // namespace quillon_app
