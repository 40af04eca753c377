#include "quillon_ui/main_window.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "platform/colour_scheme.hpp"
#include "posting_gate.hpp"
#include "window_accessibility.hpp"
#include "window_icon.hpp"
#include "window_model.hpp"

// The lookup table of the markup compiled at build time registers itself only when something
// refers to it, this library being static; the macro works outside any namespace only.
static void register_compiled_markup() { Q_INIT_RESOURCE(compiled_markup); }

namespace quillon_ui {
namespace {

constexpr auto markup_url = "qrc:/qml/MainWindow.qml";
constexpr auto window_icon_path = ":/icons/window-icon.jpg";

// The application object's fixed argument list; the program takes no arguments of its own.
// The toolkit keeps pointers to argc and argv for the life of the application object.
std::vector<std::string> application_arguments;
std::vector<char*> application_argv;
int application_argc = 0;

void make_application_arguments() {
  application_arguments = {"quillon-app"};
  std::ranges::move(platform::colour_scheme_arguments(), std::back_inserter(application_arguments));
  for (auto& argument : application_arguments) application_argv.push_back(argument.data());
  application_argc = static_cast<int>(application_argv.size());
  application_argv.push_back(nullptr);
}

std::expected<void, PlatformError> ensure_platform_running() {
  if (QCoreApplication::instance() == nullptr) {
    make_application_arguments();
    // Lives to the end of the process: the window and posted tasks rely on it until then.
    new QGuiApplication(application_argc, application_argv.data());
  }
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return std::unexpected(PlatformError{"the running application object has no windowing backend"});
  }
  return {};
}

void register_types() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    register_compiled_markup();
    qmlRegisterUncreatableType<WindowModel>("Vireline.Updater", 1, 0, "WindowModel",
                                            "the window's model is made by the application");
    // Before any markup is loaded: Qt keeps the first interface an element gets.
    QAccessible::installFactory(window_accessible);
  });
}

QString to_qt(const std::string& text) { return QString::fromStdString(text); }
std::string from_qt(const QString& text) { return text.toStdString(); }

}  // namespace

struct MainWindow::Private {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
};

std::shared_ptr<MainWindow> MainWindowWeak::upgrade() const {
  if (std::this_thread::get_id() != owner_) return nullptr;
  return window_.lock();
}

MainWindow::MainWindow() = default;
MainWindow::~MainWindow() = default;

std::expected<std::shared_ptr<MainWindow>, PlatformError> MainWindow::create() {
  if (auto running = ensure_platform_running(); !running) return std::unexpected(running.error());
  register_types();

  std::shared_ptr<MainWindow> window(new MainWindow);
  window->model_ = std::make_unique<WindowModel>(WindowModel::Callbacks{
      window->start_, window->exit_, window->open_website_, window->open_release_notes_});
  window->private_ = std::make_unique<Private>();

  // Decoded once, before the window is first shown, on a thread of its own while this thread
  // loads the markup and creates the window from it. (Where no thread can be started, the
  // decoding waits for the result to be asked for and runs on this thread.)
  auto icon = std::async(decode_window_icon, QString::fromLatin1(window_icon_path));

  QQmlComponent component(&window->private_->engine, QUrl(markup_url));
  // A component that failed to load (a missing QML module or style in a deployment) must not
  // be instantiated: Qt 6.4 crashes on it instead of returning nothing.
  if (!component.isReady()) return std::unexpected(PlatformError{component.errorString().trimmed().toStdString()});
  std::unique_ptr<QObject> root(
      component.createWithInitialProperties({{"model", QVariant::fromValue(window->model_.get())},
                                             {"toolkitVersion", QString::fromLatin1(qVersion())}}));
  auto* quick_window = qobject_cast<QQuickWindow*>(root.get());
  if (quick_window == nullptr) return std::unexpected(PlatformError{component.errorString().toStdString()});
  root.release();
  window->private_->window.reset(quick_window);
  window->window_ = quick_window;
  announce_enabled_and_value_changes(*quick_window, *window->model_);

  // Bytes that do not decode leave the window without an icon of its own.
  if (QImage image = icon.get(); !image.isNull()) quick_window->setIcon(QIcon(QPixmap::fromImage(std::move(image))));

  quick_window->create();
  if (quick_window->handle() == nullptr) {
    return std::unexpected(PlatformError{"the platform window could not be created"});
  }
  open_ui_posting();
  return window;
}

std::expected<void, PlatformError> MainWindow::run() {
  window_->show();
  if (!window_->isVisible()) return std::unexpected(PlatformError{"the window could not be shown"});
  if (const int code = QGuiApplication::exec(); code != 0) {
    return std::unexpected(PlatformError{"the event loop ended with code " + std::to_string(code)});
  }
  window_->hide();
  return {};
}

MainWindowWeak MainWindow::weak() { return MainWindowWeak(weak_from_this(), std::this_thread::get_id()); }

UpdateState MainWindow::state() const { return static_cast<UpdateState>(model_->state()); }
void MainWindow::set_state(UpdateState state) { model_->setState(static_cast<WindowModel::State>(state)); }
std::string MainWindow::from_version() const { return from_qt(model_->fromVersion()); }
void MainWindow::set_from_version(const std::string& version) { model_->setFromVersion(to_qt(version)); }
std::string MainWindow::to_version() const { return from_qt(model_->toVersion()); }
void MainWindow::set_to_version(const std::string& version) { model_->setToVersion(to_qt(version)); }
std::string MainWindow::status_message() const { return from_qt(model_->statusMessage()); }
void MainWindow::set_status_message(const std::string& message) { model_->setStatusMessage(to_qt(message)); }
std::int32_t MainWindow::step() const { return model_->step(); }
void MainWindow::set_step(std::int32_t step) { model_->setStep(step); }
std::int32_t MainWindow::step_count() const { return model_->stepCount(); }
void MainWindow::set_step_count(std::int32_t count) { model_->setStepCount(count); }
float MainWindow::progress() const { return model_->progress(); }
void MainWindow::set_progress(float progress) { model_->setProgress(progress); }
bool MainWindow::indeterminate() const { return model_->indeterminate(); }
void MainWindow::set_indeterminate(bool indeterminate) { model_->setIndeterminate(indeterminate); }
std::string MainWindow::error_message() const { return from_qt(model_->errorMessage()); }
void MainWindow::set_error_message(const std::string& message) { model_->setErrorMessage(to_qt(message)); }

}  // namespace quillon_ui
