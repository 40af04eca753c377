#include "window_accessibility.hpp"

#include <array>
#include <charconv>
#include <memory>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "window_model.hpp"

namespace quillon_ui {
namespace {

// What every presented element of the window shares: its place and its visibility.
class ItemAccessible : public QAccessibleObject {
 public:
  explicit ItemAccessible(QQuickItem* item) : QAccessibleObject(item), item_(item) {}

  bool isValid() const override { return !item_.isNull(); }

  QRect rect() const override {
    const QQuickItem* item = item_.data();
    if (item == nullptr || item->window() == nullptr) return QRect();
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
  }

  QWindow* window() const override { return item_.isNull() ? nullptr : item_->window(); }

  // Every group of the window is hidden from assistive tools, so the window is the parent.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(window()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

 protected:
  QAccessible::State item_state() const {
    QAccessible::State state;
    const QQuickItem* item = item_.data();
    state.invisible = item == nullptr || !item->isVisible();
    return state;
  }

  QQuickItem* item() const { return item_.data(); }

 private:
  QPointer<QQuickItem> item_;
};

// Only what is not provided is answered with a null text; a label that is empty is still a
// label.
QString provided(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

// A text or the about panel's logo: it only shows something, so it offers no action. Qt
// Quick's own interface would offer to move keyboard focus to a text, and moves it there on
// request whether offered or not. Role and label are what the markup declares in the
// element's `Accessible` properties.
class StaticElementAccessible final : public ItemAccessible {
 public:
  StaticElementAccessible(QQuickItem* item, QObject* declared) : ItemAccessible(item), declared_(declared) {}

  // A text's declared role stays none: Qt Quick takes any text for static text.
  QAccessible::Role role() const override {
    const auto declared = declared_.isNull() ? QAccessible::NoRole
                                             : static_cast<QAccessible::Role>(declared_->property("role").toInt());
    return declared == QAccessible::NoRole ? QAccessible::StaticText : declared;
  }

  // A text's label is the text it shows, even when that is empty (the version before it is
  // known, an empty error message).
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name || declared_.isNull()) return QString();
    return provided(declared_->property("name").toString());
  }

  QAccessible::State state() const override { return item_state(); }

 private:
  QPointer<QObject> declared_;
};

class PushButtonAccessible final : public ItemAccessible, public QAccessibleActionInterface {
 public:
  using ItemAccessible::ItemAccessible;

  QAccessible::Role role() const override { return QAccessible::Button; }

  // The caption as the window sets it; an icon-only button has the empty one.
  QString text(QAccessible::Text kind) const override {
    QQuickItem* button = item();
    if (kind != QAccessible::Name || button == nullptr) return QString();
    return provided(button->property("text").toString());
  }

  QAccessible::State state() const override {
    QAccessible::State state = item_state();
    if (QQuickItem* button = item()) {
      state.disabled = !button->isEnabled();
      state.focusable = button->activeFocusOnTab() && button->isEnabled();
      state.focused = button->hasActiveFocus();
      state.checkable = button->property("checkable").toBool();
      state.checked = button->property("checked").toBool();
    }
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }

  // The click notification a pointer's press and release gives, without the enabled test
  // that comes before it for a pointer: the button's click handler runs in every state
  // and whether it is shown or not.
  void doAction(const QString& action) override {
    if (action != pressAction()) return;
    if (QQuickItem* button = item()) QMetaObject::invokeMethod(button, "clicked");
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The shortest decimal text that reads back as the same float, never in exponent form.
QString decimal_text(float value) {
  std::array<char, 64> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed).ptr;
  return QString::fromLatin1(digits.data(), static_cast<qsizetype>(end - digits.data()));
}

class ProgressBarAccessible final : public ItemAccessible, public QAccessibleValueInterface {
 public:
  using ItemAccessible::ItemAccessible;

  QAccessible::Role role() const override { return QAccessible::ProgressBar; }

  // Only the value is provided; the bar has no label.
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Value ? currentValue().toString() : QString();
  }

  QAccessible::State state() const override { return item_state(); }

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
  }

  // The window's progress as it stands, not limited to the range; the empty text while it
  // cannot be measured.
  QVariant currentValue() const override {
    const WindowModel* model = window_model();
    if (model == nullptr) return QVariant();
    return model->indeterminate() ? QString(QLatin1String("")) : decimal_text(model->progress());
  }
  // Assistive tools cannot move the bar.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return QVariant(); }

 private:
  // Looked up at each question: the bar may be asked about while the window is still
  // being built, before it knows its model.
  const WindowModel* window_model() const {
    const QQuickItem* bar = item();
    if (bar == nullptr || bar->window() == nullptr) return nullptr;
    return qobject_cast<const WindowModel*>(bar->window()->property("model").value<QObject*>());
  }
};

bool is_push_button(const QQuickItem& item) { return item.inherits("QQuickButton"); }
bool is_progress_bar(const QQuickItem& item) { return item.inherits("QQuickProgressBar"); }
bool is_static_element(const QQuickItem& item) { return item.inherits("QQuickText") || item.inherits("QQuickImage"); }

// The object that holds an element's `Accessible` properties. Qt Quick attaches it to the
// elements whose markup sets any of them, and presents exactly those; the texts and images
// inside the controls have none.
QObject* accessible_properties(const QQuickItem& item) {
  for (QObject* child : item.children()) {
    if (child->inherits("QQuickAccessibleAttached")) return child;
  }
  return nullptr;
}

void announce_enabled_changes(QQuickItem* button) {
  QObject::connect(button, &QQuickItem::enabledChanged, button, [button] {
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.disabled = true;
    // A push button takes keyboard focus only while it is enabled.
    changed.focusable = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
  });
}

void announce_value(QQuickItem* bar) {
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
  if (accessible == nullptr || accessible->valueInterface() == nullptr) return;
  QAccessibleValueChangeEvent event(accessible, accessible->valueInterface()->currentValue());
  QAccessible::updateAccessibility(&event);
}

// Qt announces the bar whenever the bar's own value changes. What is left to announce is a
// change of the reported value that leaves the bar's value as it was: measuring switched on
// or off, and progress moving outside 0..1, where the bar's value stays clamped.
void announce_value_changes(QQuickItem* bar, const WindowModel& model) {
  auto bar_value = std::make_shared<QVariant>(bar->property("value"));
  QObject::connect(&model, &WindowModel::progressChanged, bar, [bar, bar_value, &model] {
    // Bindings hear a signal before its connections do, so the bar holds the new progress.
    const QVariant now = bar->property("value");
    const bool qt_announced = now != *bar_value;
    *bar_value = now;
    if (!qt_announced && !model.indeterminate()) announce_value(bar);
  });
  QObject::connect(&model, &WindowModel::indeterminateChanged, bar, [bar] { announce_value(bar); });
}

}  // namespace

QAccessibleInterface* window_accessible(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (item == nullptr) return nullptr;
  if (is_push_button(*item)) return new PushButtonAccessible(item);
  if (is_progress_bar(*item)) return new ProgressBarAccessible(item);
  if (is_static_element(*item)) {
    if (QObject* declared = accessible_properties(*item)) return new StaticElementAccessible(item, declared);
  }
  return nullptr;
}

void announce_enabled_and_value_changes(QQuickWindow& window, const WindowModel& model) {
  for (QQuickItem* item : window.findChildren<QQuickItem*>()) {
    if (is_push_button(*item)) announce_enabled_changes(item);
    if (is_progress_bar(*item)) announce_value_changes(item, model);
  }
}

}  // namespace quillon_ui
