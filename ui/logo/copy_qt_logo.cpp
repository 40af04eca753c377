// Copies Qt's own logo out of the widgets library's resources into a file, so that the window
// carries it among its own resources and shows it in the about panel without loading the
// widgets library, which it needs for nothing else. Run by the build.
//
// usage: copy-qt-logo <output.png>

#include <cstdio>

#include <QApplication>
#include <QByteArray>
#include <QFile>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: copy-qt-logo <output.png>\n");
    return 2;
  }
  // A build step has no display. The application object loads the widgets library, which
  // registers its resources as it loads.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QApplication application(argc, argv);

  QFile logo(":/qt-project.org/qmessagebox/images/qtlogo-64.png");
  if (!logo.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "copy-qt-logo: the widgets library holds no Qt logo\n");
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
