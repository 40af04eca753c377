/*
 * Declares the object the markup binds to: nine properties, each with a getter, a change signal
 * and a setter kept out of the property declaration. Bindings can therefore read every value, but
 * only C++ code can change one. Four invokable methods carry the markup's button presses to
 * callbacks the model holds by reference.
 */
#pragma once
// The window's state as the markup sees it: one QObject whose properties the bindings read.
// A setter given the value the property already holds emits nothing, so no binding reruns.

#include <QObject>
#include <QString>

namespace quillon_ui {

class Callback;

class WindowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(State state READ state NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString fromVersion READ fromVersion NOTIFY fromVersionChanged FINAL)
  Q_PROPERTY(QString toVersion READ toVersion NOTIFY toVersionChanged FINAL)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged FINAL)
  Q_PROPERTY(int step READ step NOTIFY stepChanged FINAL)
  Q_PROPERTY(int stepCount READ stepCount NOTIFY stepCountChanged FINAL)
  Q_PROPERTY(float progress READ progress NOTIFY progressChanged FINAL)
  Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY indeterminateChanged FINAL)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

 public:
  // MainWindow converts between this enum and UpdateState by static_cast, so the two must keep
  // these values; Q_ENUM lets the markup name them through the registered WindowModel type.
  enum State : quint8 { Idle = 0, Updating = 1, Error = 2, Done = 3 };
  Q_ENUM(State)

  struct Callbacks {
    // These are references to Callback objects that MainWindow owns alongside the model.
    Callback& start;
    Callback& exit;
    Callback& open_website;
    Callback& open_release_notes;
  };

  explicit WindowModel(Callbacks callbacks);

  State state() const { return state_; }
  void setState(State state);
  QString fromVersion() const { return from_version_; }
  void setFromVersion(const QString& version);
  QString toVersion() const { return to_version_; }
  void setToVersion(const QString& version);
  QString statusMessage() const { return status_message_; }
  void setStatusMessage(const QString& message);
  int step() const { return step_; }
  void setStep(int step);
  int stepCount() const { return step_count_; }
  void setStepCount(int count);
  float progress() const { return progress_; }
  void setProgress(float progress);
  bool indeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);
  QString errorMessage() const { return error_message_; }
  void setErrorMessage(const QString& message);

  // The markup's buttons raise the application's callbacks through these.
  Q_INVOKABLE void raiseStart();
  Q_INVOKABLE void raiseExit();
  Q_INVOKABLE void raiseOpenWebsite();
  Q_INVOKABLE void raiseOpenReleaseNotes();

 signals:
  void stateChanged();
  void fromVersionChanged();
  void toVersionChanged();
  void statusMessageChanged();
  void stepChanged();
  void stepCountChanged();
  // Together with indeterminateChanged, this is the signal the accessibility code listens to when
  // it announces the progress bar's reported value.
  void progressChanged();
  void indeterminateChanged();
  void errorMessageChanged();

 private:
  Callbacks callbacks_;
  State state_ = Idle;
  QString from_version_;
  QString to_version_;
  QString status_message_;
  // Before the application sets anything, the window shows step 1 of 4, no progress, and measuring
  // on.
  int step_ = 1;
  int step_count_ = 4;
  float progress_ = 0;
  bool indeterminate_ = false;
  QString error_message_;
};

}  // namespace quillon_ui
