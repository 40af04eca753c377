// The yardstick for the updater's start-up: a Qt Quick Controls window with one button, one
// progress bar and one text, started the plainest way Qt offers. Nothing of the project's own.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/bare_window.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}
