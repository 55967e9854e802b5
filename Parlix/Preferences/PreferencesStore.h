// The settings window's editing copy of the settings record: edits show at once, are
// saved 0.5 s after the last one by merging only the changed sections into the stored
// record, and changes made elsewhere merge into the copy section by section.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Parlix/Preferences/PreferencesManaging.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Objects with background saves that an action can wait for before it reads the
// stored settings (the recording start, for one).
class SettingsAutoSaveAwaitable {
 public:
  virtual ~SettingsAutoSaveAwaitable() = default;
  virtual bool hasUnsavedChanges() const = 0;
  // Returns once everything edited so far is stored; never fails.
  virtual awaitable<void> awaitPendingAutoSave() = 0;
};

// Main thread only. Created with make(); its background work holds it weakly, so
// releasing the last reference cancels nothing and ends that work by itself.
class PreferencesStore final : public SettingsAutoSaveAwaitable, public std::enable_shared_from_this<PreferencesStore> {
 public:
  static constexpr std::chrono::milliseconds kAutoSaveDebounce{500};
  static constexpr int kMaxSaveLoops = 3;

  static std::shared_ptr<PreferencesStore> make(PreferencesManaging& manager, UserPreferences initial,
                                                std::chrono::milliseconds debounce = kAutoSaveDebounce);

  const UserPreferences& current() const { return current_; }
  // Replaces the copy (observers hear of a real change); schedules no save.
  void setCurrent(UserPreferences preferences);
  // Applies the edit and the record rules; a real change is shown and saved after the
  // quiet period.
  void update(const PreferencesEdit& edit);
  // The stored settings were replaced as a whole (a backup import): the copy becomes
  // `preferences` and nothing pending is saved.
  void replaceAll(UserPreferences preferences);

  bool hasUnsavedChanges() const override;
  awaitable<void> awaitPendingAutoSave() override;

  using Observer = std::function<void(const UserPreferences&)>;
  [[nodiscard]] std::shared_ptr<void> observeCurrent(Observer observer);

  // The stored record with the sections the user changed (edited against base) taken
  // from `edited`; the user's copy wins within a changed section.
  static void mergeEdits(UserPreferences& stored, const UserPreferences& edited, const UserPreferences& base);

 private:
  struct Run;
  PreferencesStore(PreferencesManaging& manager, UserPreferences initial, std::chrono::milliseconds debounce);

  void scheduleAutoSave();
  awaitable<void> performAutoSave();
  awaitable<void> persistSnapshot();
  void adoptExternal(const UserPreferences& outside);
  void startWatching();
  void notify();
  static awaitable<void> debounce(std::weak_ptr<PreferencesStore> store, std::shared_ptr<asio::steady_timer> timer);
  static awaitable<void> runSave(std::weak_ptr<PreferencesStore> store, std::shared_ptr<Run> run);
  static awaitable<void> watch(std::weak_ptr<PreferencesStore> store, PreferencesManaging& manager);
  static awaitable<void> waitFor(std::shared_ptr<Run> run);

  PreferencesManaging& manager_;
  UserPreferences current_;
  UserPreferences baseline_;
  std::shared_ptr<asio::steady_timer> autoSaveTimer_;
  std::shared_ptr<Run> inflightRun_;
  bool hasPendingAutoSave_ = false;
  uint64_t dirtyEpoch_ = 0;
  uint64_t inflightEpoch_ = 0;
  std::chrono::milliseconds debounce_;
  std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace parlix
