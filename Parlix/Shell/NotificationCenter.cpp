// NotificationCenter: the observer list and the two ways of delivery.
#include "Parlix/Shell/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Shared/Foundation/MainActor.h"

namespace parlix {

struct NotificationCenter::Entry {
  AppNotificationName name;
  Handler handler;
  Delivery delivery;
  std::atomic<bool> active{true};
  std::weak_ptr<State> center;
};

struct NotificationCenter::State {
  std::optional<asio::any_io_executor> mainExecutor;
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;  // Guarded by mutex; in the order added.

  void remove(const Entry* entry) {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [entry](const auto& e) { return e.get() == entry; });
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // lives for the process
  return *center;
}

NotificationCenter::NotificationCenter(std::optional<asio::any_io_executor> mainExecutor)
    : state_(std::make_shared<State>()) {
  state_->mainExecutor = std::move(mainExecutor);
}

NotificationCenter::~NotificationCenter() {
  std::lock_guard lock(state_->mutex);
  for (auto& entry : state_->entries) entry->active = false;
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

NotificationCenter::Observation::~Observation() { reset(); }

void NotificationCenter::Observation::reset() {
  if (!entry_) return;
  entry_->active = false;
  if (auto center = entry_->center.lock()) center->remove(entry_.get());
  entry_.reset();
}

NotificationCenter::Observation NotificationCenter::addObserver(AppNotificationName name, Handler handler,
                                                                Delivery delivery) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->handler = std::move(handler);
  entry->delivery = delivery;
  entry->center = state_;
  std::lock_guard lock(state_->mutex);
  state_->entries.push_back(entry);
  return Observation(std::move(entry));
}

void NotificationCenter::post(AppNotification notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->entries) {
      if (entry->name == notification.name) targets.push_back(entry);
    }
  }
  if (targets.empty()) return;
  const bool anyOnMain = std::any_of(targets.begin(), targets.end(),
                                     [](const auto& e) { return e->delivery == Delivery::mainThread; });
  const auto shared = std::make_shared<const AppNotification>(std::move(notification));
  if (anyOnMain) {
    const auto executor = state_->mainExecutor ? *state_->mainExecutor : MainActor::executor();
    for (const auto& entry : targets) {
      if (entry->delivery != Delivery::mainThread) continue;
      asio::post(executor, [entry, shared] {
        if (entry->active) entry->handler(*shared);
      });
    }
  }
  for (const auto& entry : targets) {
    if (entry->delivery == Delivery::postingThread && entry->active) entry->handler(*shared);
  }
}

}  // namespace parlix
