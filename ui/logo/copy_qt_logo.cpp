// Copies Qt's own logo out of the widgets library's resources into a file, so that the window
// carries it among its own resources and shows it in the about panel without loading the
// widgets library, which it needs for nothing else. Run by the build, which has no display:
// the tool makes no application object and needs no platform plugin.
//
// usage: copy-qt-logo <output.png>

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QMessageBox>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: copy-qt-logo <output.png>\n");
    return 2;
  }
  // The logo QMessageBox shows about Qt, among the resources the widgets library registers as
  // it loads. Naming the class makes the program load that library.
  const char* const owner = QMessageBox::staticMetaObject.className();
  QFile logo(":/qt-project.org/qmessagebox/images/qtlogo-64.png");
  if (!logo.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "copy-qt-logo: the widgets library holds no Qt logo of %s\n", owner);
    return 1;
  }
  const QByteArray bytes = logo.readAll();
  QFile output(QString::fromLocal8Bit(argv[1]));
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "copy-qt-logo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
