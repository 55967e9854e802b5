// QtMainContext: the queue of main-thread work and its wake-up event.
#include "Parlix/App/QtMainContext.h"

#include <exception>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {
// One event type for the whole process; registered on first use.
QEvent::Type wakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
}  // namespace

// Lives on the main thread; each wake event drains what was queued before it.
class QtMainContext::Receiver final : public QObject {
 public:
  explicit Receiver(QtMainContext& context) : context_(context) {}
  bool event(QEvent* event) override {
    if (event->type() != wakeEventType()) return QObject::event(event);
    context_.drain();
    return true;
  }

 private:
  QtMainContext& context_;
};

QtMainContext::QtMainContext()
    : mainThread_(std::this_thread::get_id()), receiver_(std::make_unique<Receiver>(*this)) {}

QtMainContext::~QtMainContext() {
  stop();
  // Services first (Asio's timer thread may still hand completions to us), then the
  // receiver, whose pending wake events Qt discards with it.
  shutdown();
  destroy();
  receiver_.reset();
}

void QtMainContext::stop() {
  std::deque<std::unique_ptr<Work>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a destroyed coroutine frame may post again.
  dropped.clear();
}

void QtMainContext::enqueue(std::unique_ptr<Work> work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      queue_.push_back(std::move(work));
      wake = !wakePosted_;
      wakePosted_ = true;
    }
  }
  // A refused `work` (after stop) is destroyed on return, outside the lock.
  if (wake) QCoreApplication::postEvent(receiver_.get(), new QEvent(wakeEventType()));
}

void QtMainContext::drain() {
  std::deque<std::unique_ptr<Work>> batch;
  {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    batch.swap(queue_);
  }
  for (auto& work : batch) {
    try {
      work->run();
    } catch (...) {
      // Work reaching an event loop must not throw: a coroutine's errors go to its
      // completion handler. Nothing sensible can continue after such a bug.
      AppLogger::app().fault("Unhandled exception in main-thread work", std::current_exception());
      std::terminate();
    }
    work.reset();
  }
}

}  // namespace parlix
