#pragma once
// What assistive tools learn about the window's push buttons and its progress bar.
//
// Qt Quick 6.4 leaves out two things there that Qt's own interfaces cannot be told through
// the markup: a disabled button reports itself enabled, and a progress bar has no value
// interface (and clamps its value to 0..1 besides). These interfaces answer from the
// elements and the window's own properties instead. Texts keep Qt's own interfaces.
//
// Qt tells assistive tools unasked when an element is shown or hidden, when a text's label
// changes and when the progress bar's own value changes, but not when a button is enabled or
// disabled, nor when the reported value changes while the bar's own value stays.

class QAccessibleInterface;
class QObject;
class QQuickWindow;
class QString;

namespace quillon_ui {

class WindowModel;

// A factory for QAccessible::installFactory: an interface for each push button and each
// progress bar (the window is the program's only one), nothing for anything else. It must
// be installed before the window is built: Qt keeps the first interface an element gets.
QAccessibleInterface* window_accessible(const QString& class_name, QObject* object);

// From now on tells assistive tools what Qt does not: each push button's enabled state and
// each progress bar's reported value, whenever they change.
void announce_enabled_and_value_changes(QQuickWindow& window, const WindowModel& model);

}  // namespace quillon_ui
