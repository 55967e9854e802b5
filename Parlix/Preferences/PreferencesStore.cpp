// The settings editing store: debounced saves that merge changed sections, and outside
// changes adopted section by section.
#include "Parlix/Preferences/PreferencesStore.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "Parlix/Preferences/DefaultPreferencesManager.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

// Applies `action(field)` to each of the record's nine sections, in declaration order.
template <class F>
void forEachSection(F&& action) {
  action(&UserPreferences::audio);
  action(&UserPreferences::asr);
  action(&UserPreferences::textInjection);
  action(&UserPreferences::aiEnhancement);
  action(&UserPreferences::meeting);
  action(&UserPreferences::inputCompletion);
  action(&UserPreferences::memory);
  action(&UserPreferences::ui);
  action(&UserPreferences::privacy);
}

}  // namespace

// One save run; main thread only.
struct PreferencesStore::Run {
  bool done = false;
  std::vector<std::shared_ptr<OnceBox<void>>> waiters;
};

std::shared_ptr<PreferencesStore> PreferencesStore::make(PreferencesManaging& manager, UserPreferences initial,
                                                         std::chrono::milliseconds debounce) {
  std::shared_ptr<PreferencesStore> store(new PreferencesStore(manager, std::move(initial), debounce));
  store->startWatching();
  return store;
}

PreferencesStore::PreferencesStore(PreferencesManaging& manager, UserPreferences initial,
                                   std::chrono::milliseconds debounce)
    : manager_(manager), current_(initial), baseline_(std::move(initial)), debounce_(debounce) {}

std::shared_ptr<void> PreferencesStore::observeCurrent(Observer observer) {
  auto shared = std::make_shared<Observer>(std::move(observer));
  observers_.push_back(shared);
  return shared;
}

void PreferencesStore::notify() {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& o) { return o.expired(); }),
                   observers_.end());
  for (const auto& weak : std::vector(observers_)) {
    if (auto observer = weak.lock()) (*observer)(current_);
  }
}

void PreferencesStore::setCurrent(UserPreferences preferences) {
  if (preferences == current_) return;
  current_ = std::move(preferences);
  notify();
}

void PreferencesStore::update(const PreferencesEdit& edit) {
  UserPreferences copy = current_;
  edit(copy);
  copy = DefaultPreferencesManager::normalized(std::move(copy));
  if (copy == current_) return;
  current_ = std::move(copy);
  notify();
  scheduleAutoSave();
}

void PreferencesStore::replaceAll(UserPreferences preferences) {
  if (autoSaveTimer_) autoSaveTimer_->cancel();
  autoSaveTimer_.reset();
  hasPendingAutoSave_ = false;
  baseline_ = preferences;
  setCurrent(std::move(preferences));
}

bool PreferencesStore::hasUnsavedChanges() const {
  return hasPendingAutoSave_ || (inflightRun_ && !inflightRun_->done) || !(current_ == baseline_);
}

void PreferencesStore::scheduleAutoSave() {
  if (autoSaveTimer_) autoSaveTimer_->cancel();
  hasPendingAutoSave_ = true;
  ++dirtyEpoch_;
  autoSaveTimer_ = std::make_shared<asio::steady_timer>(MainActor::executor(), debounce_);
  asio::co_spawn(MainActor::executor(), debounce(weak_from_this(), autoSaveTimer_), logIfThrown("preferences auto-save"));
}

awaitable<void> PreferencesStore::debounce(std::weak_ptr<PreferencesStore> store, std::shared_ptr<asio::steady_timer> timer) {
  auto [ec] = co_await timer->async_wait(asio::as_tuple(use_awaitable));
  auto self = store.lock();
  // Cancelled by a newer edit (or a replacement), or the store is gone.
  if (ec || !self || self->autoSaveTimer_ != timer) co_return;
  self->autoSaveTimer_.reset();
  co_await self->performAutoSave();
}

awaitable<void> PreferencesStore::waitFor(std::shared_ptr<Run> run) {
  if (run->done) co_return;
  auto box = std::make_shared<OnceBox<void>>();
  run->waiters.push_back(box);
  co_await box->wait();
}

awaitable<void> PreferencesStore::runSave(std::weak_ptr<PreferencesStore> store, std::shared_ptr<Run> run) {
  if (auto self = store.lock()) co_await self->persistSnapshot();
  run->done = true;
  for (auto& waiter : run->waiters) waiter->resume();
  run->waiters.clear();
}

awaitable<void> PreferencesStore::performAutoSave() {
  auto self = shared_from_this();
  if (inflightRun_) co_await waitFor(inflightRun_);
  int loops = 0;
  while (hasPendingAutoSave_) {
    const uint64_t token = inflightEpoch_++;
    auto run = std::make_shared<Run>();
    inflightRun_ = run;
    asio::co_spawn(MainActor::executor(), runSave(weak_from_this(), run), logIfThrown("preferences save run"));
    co_await waitFor(run);
    if (inflightEpoch_ == token + 1) inflightRun_.reset();
    ++loops;
    if (hasPendingAutoSave_ && loops >= kMaxSaveLoops) {
      AppLogger::app().warning(fmt::format("⚠️ PreferencesStore.performAutoSave 达到 maxLoops={}，强制 break。dirtyEpoch={} inflightEpoch={}",
                                           kMaxSaveLoops, dirtyEpoch_, inflightEpoch_));
      hasPendingAutoSave_ = false;
      break;
    }
  }
}

awaitable<void> PreferencesStore::awaitPendingAutoSave() {
  if (inflightRun_) co_await waitFor(inflightRun_);
  if (!hasPendingAutoSave_) co_return;
  if (autoSaveTimer_) autoSaveTimer_->cancel();
  autoSaveTimer_.reset();
  co_await performAutoSave();
}

void PreferencesStore::mergeEdits(UserPreferences& stored, const UserPreferences& edited, const UserPreferences& base) {
  forEachSection([&](auto member) {
    if (!(edited.*member == base.*member)) stored.*member = edited.*member;
  });
}

awaitable<void> PreferencesStore::persistSnapshot() {
  auto self = shared_from_this();
  const uint64_t epoch = dirtyEpoch_;
  const UserPreferences snapshot = current_;
  const UserPreferences base = baseline_;
  bool saved = false;
  try {
    PreferencesEdit merge = [snapshot, base](UserPreferences& stored) { mergeEdits(stored, snapshot, base); };
    co_await manager_.updatePreferences(std::move(merge));
    saved = true;
  } catch (const std::exception& e) {
    AppLogger::app().error(std::string("PreferencesStore 落盘失败: ") + e.what());
  }
  if (saved) {
    baseline_ = snapshot;
    const UserPreferences stored = co_await manager_.getPreferences();
    adoptExternal(stored);
  }
  if (dirtyEpoch_ == epoch) hasPendingAutoSave_ = false;
}

void PreferencesStore::adoptExternal(const UserPreferences& outside) {
  UserPreferences copy = current_;
  forEachSection([&](auto member) {
    if (current_.*member == baseline_.*member) copy.*member = outside.*member;
  });
  baseline_ = outside;
  setCurrent(std::move(copy));
}

void PreferencesStore::startWatching() {
  asio::co_spawn(MainActor::executor(), watch(weak_from_this(), manager_), logIfThrown("preferences store watch"));
}

awaitable<void> PreferencesStore::watch(std::weak_ptr<PreferencesStore> store, PreferencesManaging& manager) {
  PreferencesStream stream = manager.preferencesPublisher();
  for (;;) {
    const auto element = co_await stream.next();
    if (!element || store.expired()) co_return;
    const UserPreferences stored = co_await manager.getPreferences();
    if (auto self = store.lock()) self->adoptExternal(stored);
  }
}

}  // namespace parlix
