#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "posting_gate.hpp"
#include "quillon_ui/posting.hpp"

namespace quillon_ui {
namespace {

const QEvent::Type task_event_type = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted task travels inside its event; destroying an undelivered event releases the task.
class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(std::move_only_function<void()> task) : QEvent(task_event_type), task_(std::move(task)) {}
  void run() { task_(); }

 private:
  std::move_only_function<void()> task_;
};

class TaskReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != task_event_type) return QObject::event(event);
    static_cast<TaskEvent*>(event)->run();
    return true;
  }
};

struct Gate {
  std::mutex mutex;
  TaskReceiver* receiver = nullptr;
  bool closed = false;
};

Gate& gate() {
  // Never destroyed: worker threads may still post while the process ends.
  static auto* instance = new Gate;
  return *instance;
}

}  // namespace

void open_ui_posting() {
  auto& g = gate();
  std::lock_guard lock(g.mutex);
  if (g.receiver == nullptr && !g.closed) g.receiver = new TaskReceiver;
}

void post_to_ui_thread(std::move_only_function<void()> task) {
  auto& g = gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.receiver != nullptr) {
      QCoreApplication::postEvent(g.receiver, new TaskEvent(std::move(task)));
      return;
    }
  }
  // Dropped: the task and what it holds go here, outside the lock.
}

void close_ui_posting() {
  TaskReceiver* receiver = nullptr;
  {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    receiver = g.receiver;
    g.receiver = nullptr;
    g.closed = true;
  }
  // Deleting the receiver discards the events still queued for it, releasing their tasks.
  delete receiver;
}

}  // namespace quillon_ui
