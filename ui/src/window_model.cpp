/*
 * Keeps the window's values. Each setter stores a new value and emits that property's change
 * signal only when the value differs, as judged by one shared comparison helper. The markup's four
 * button requests are passed on to the callbacks the model was given.
 */
#include "window_model.hpp"

#include <cstring>
#include <type_traits>

#include "quillon_ui/callback.hpp"

namespace quillon_ui {
namespace {

// Assigns and reports whether anything changed. Floats compare bit for bit, so that a NaN
// written twice is one write, not a stream of changes.
template <typename T>
bool assign(T& field, const T& value) {
  // For floats, 0.0f and -0.0f differ in the sign bit, so writing -0.0 over 0.0 emits a change,
  // while two NaNs with identical bits compare equal where == would call them different.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::memcmp(&field, &value, sizeof(T)) == 0) return false;
  } else {
    if (field == value) return false;
  }
  field = value;
  return true;
}

}  // namespace

// Only the four references are copied, so the callbacks must outlive the model.
WindowModel::WindowModel(Callbacks callbacks) : callbacks_(callbacks) {}

void WindowModel::setState(State state) {
  if (assign(state_, state)) emit stateChanged();
}
void WindowModel::setFromVersion(const QString& version) {
  if (assign(from_version_, version)) emit fromVersionChanged();
}
void WindowModel::setToVersion(const QString& version) {
  if (assign(to_version_, version)) emit toVersionChanged();
}
void WindowModel::setStatusMessage(const QString& message) {
  if (assign(status_message_, message)) emit statusMessageChanged();
}
void WindowModel::setStep(int step) {
  if (assign(step_, step)) emit stepChanged();
}
void WindowModel::setStepCount(int count) {
  if (assign(step_count_, count)) emit stepCountChanged();
}
void WindowModel::setProgress(float progress) {
  if (assign(progress_, progress)) emit progressChanged();
}
void WindowModel::setIndeterminate(bool indeterminate) {
  if (assign(indeterminate_, indeterminate)) emit indeterminateChanged();
}
void WindowModel::setErrorMessage(const QString& message) {
  if (assign(error_message_, message)) emit errorMessageChanged();
}

// Each request is forwarded at once, whatever the window's state.
void WindowModel::raiseStart() { callbacks_.start.raise(); }
void WindowModel::raiseExit() { callbacks_.exit.raise(); }
void WindowModel::raiseOpenWebsite() { callbacks_.open_website.raise(); }
void WindowModel::raiseOpenReleaseNotes() { callbacks_.open_release_notes.raise(); }

}  // namespace quillon_ui
