#pragma once
// What assistive tools learn about the window's elements and what they can do with them.
//
// Qt Quick 6.4 gets three things wrong there that Qt's own interfaces cannot be told through
// the markup: a disabled button reports itself enabled, a progress bar has no value interface
// (and clamps its value to 0..1 besides), and texts and images offer to take keyboard focus
// and take it on any request. These interfaces answer from the elements, their `Accessible`
// properties and the window's own properties instead; only push buttons offer an action.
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

// A factory for QAccessible::installFactory: an interface for each push button, each
// progress bar and each presented text and image (the window is the program's only one),
// nothing for anything else. It must be installed before the window is built: Qt keeps the
// first interface an element gets.
QAccessibleInterface* window_accessible(const QString& class_name, QObject* object);

// From now on tells assistive tools what Qt does not: each push button's enabled state and
// each progress bar's reported value, whenever they change.
void announce_enabled_and_value_changes(QQuickWindow& window, const WindowModel& model);

}  // namespace quillon_ui
