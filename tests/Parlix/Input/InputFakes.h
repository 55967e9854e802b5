// A main-thread clock the test moves by hand, and scripted global input, media keys and
// key grabs for the hotkey logic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/GlobalShortcutRegistrar.h"
#include "Parlix/Input/MainScheduler.h"
#include "Platform/Desktop/X11InputKeyTable.h"

namespace parlix::test {

// Work runs only inside advance(), in due order (posts in post order), with uptime and
// now() set to its due time.
class ManualScheduler final : public MainScheduler {
 public:
  double uptime() const override { return uptime_; }
  Clock::time_point now() const override {
    return Clock::time_point{} + std::chrono::hours(24 * 365 * 30) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(uptime_));
  }
  ScheduledTask after(std::chrono::nanoseconds delay, std::function<void()> work) override {
    return add(uptime_ + std::chrono::duration<double>(delay).count(), std::move(work));
  }
  void post(std::function<void()> work) override {
    items_.push_back({uptime_, seq_++, std::make_shared<ScheduledTask::State>(), std::move(work)});
  }

  // Moves the clock forward by `seconds`, running everything that falls due on the way.
  void advance(double seconds) {
    const double target = uptime_ + seconds;
    for (;;) {
      auto next = items_.end();
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->state->cancelled) continue;
        if (it->due <= target + 1e-12 && (next == items_.end() || it->due < next->due ||
                                          (it->due == next->due && it->seq < next->seq))) {
          next = it;
        }
      }
      if (next == items_.end()) break;
      Item item = std::move(*next);
      items_.erase(next);
      uptime_ = std::max(uptime_, item.due);
      item.state->finished = true;
      item.work();
    }
    std::erase_if(items_, [](const Item& i) { return i.state->cancelled; });
    uptime_ = target;
  }
  void runReady() { advance(0); }
  std::size_t pendingCount() const {
    return std::count_if(items_.begin(), items_.end(), [](const Item& i) { return !i.state->cancelled; });
  }

 private:
  struct Item {
    double due;
    uint64_t seq;
    std::shared_ptr<ScheduledTask::State> state;
    std::function<void()> work;
  };
  ScheduledTask add(double due, std::function<void()> work) {
    auto state = std::make_shared<ScheduledTask::State>();
    items_.push_back({due, seq_++, state, std::move(work)});
    return ScheduledTask(state);
  }

  double uptime_ = 1000;
  uint64_t seq_ = 0;
  std::vector<Item> items_;
};

class FakeGlobalInput final : public GlobalInputSource {
 public:
  Token addModifierMonitor(std::function<void(const ModifierChange&)> h) override { return add(modifier_, std::move(h)); }
  Token addMouseButtonMonitor(std::function<void(const MouseButtonChange&)> h) override { return add(mouse_, std::move(h)); }
  Token addKeyDownMonitor(std::function<void(std::optional<uint16_t>)> h) override { return add(keyDown_, std::move(h)); }
  void removeMonitor(Token t) override {
    modifier_.erase(t);
    mouse_.erase(t);
    keyDown_.erase(t);
  }
  std::optional<bool> isKeyDown(uint16_t key) override {
    if (!hardwareStateReadable) return std::nullopt;
    return held.count(key) > 0;
  }
  platform::Point mouseLocation() override { return mouse; }
  bool isTrusted() override { return trusted; }

  // A modifier key going down or up at `timestamp` (also its uptime); the flags are
  // those of every key still held, as the X adapter reports them.
  void modifier(uint16_t key, bool down, double timestamp, platform::Point at = {}) {
    if (down) {
      held.insert(key);
    } else {
      held.erase(key);
    }
    uint32_t flags = 0;
    for (uint16_t k : held) flags |= platform::X11InputKeyTable::familyFlag(k);
    for (const auto& [t, h] : std::map(modifier_)) h({key, flags, timestamp, timestamp, at});
  }
  void button(int button, bool down, double uptime, platform::Point at = {}) {
    for (const auto& [t, h] : std::map(mouse_)) h({button, down, uptime, at});
  }
  void keyDown(std::optional<uint16_t> key) {
    for (const auto& [t, h] : std::map(keyDown_)) h(key);
  }
  std::size_t modifierMonitorCount() const { return modifier_.size(); }
  std::size_t mouseMonitorCount() const { return mouse_.size(); }

  std::set<uint16_t> held;
  platform::Point mouse{500, 400};
  bool trusted = true;
  bool hardwareStateReadable = true;

 private:
  template <class H>
  Token add(std::map<Token, H>& list, H h) {
    list.emplace(++next_, std::move(h));
    return next_;
  }
  Token next_ = 0;
  std::map<Token, std::function<void(const ModifierChange&)>> modifier_;
  std::map<Token, std::function<void(const MouseButtonChange&)>> mouse_;
  std::map<Token, std::function<void(std::optional<uint16_t>)>> keyDown_;
};

class FakeMediaKeyTap final : public MediaKeyTap {
 public:
  StartResult start(std::function<void(const MediaKeyEvent&)> h) override {
    ++starts;
    handler = std::move(h);
    return startResult;
  }
  void stop() override {
    ++stops;
    handler = nullptr;
  }
  bool swallowHeadsetKeys(const std::set<int>& keys) override {
    swallowed = keys;
    return canSwallow;
  }
  bool isHeadsetSender(uint64_t sender) override {
    ++lookups;
    return headsets.count(sender) > 0;
  }
  void send(int keyCode, bool down, uint64_t sender, bool repeat = false) {
    if (handler) handler({keyCode, down, repeat, sender});
  }

  std::function<void(const MediaKeyEvent&)> handler;
  StartResult startResult = StartResult::active;
  bool canSwallow = true;
  std::set<int> swallowed;
  std::set<uint64_t> headsets;
  int starts = 0, stops = 0, lookups = 0;
};

class FakeKeyGrabbing final : public KeyGrabbing {
 public:
  Result grab(int id, const Shortcut& s) override {
    if (taken.count(s.description())) return Result::taken;
    grabs[id] = s;
    return Result::grabbed;
  }
  void ungrab(int id) override { grabs.erase(id); }
  bool isGrabbed(const Shortcut& s) const {
    return std::any_of(grabs.begin(), grabs.end(), [&](const auto& g) { return g.second == s; });
  }
  // Presses or releases a grabbed combination; false when nothing holds it.
  bool press(const Shortcut& s, bool down, double uptime = 0) {
    for (const auto& [id, g] : std::map(grabs)) {
      if (g == s) {
        onKey(id, down, uptime);
        return true;
      }
    }
    return false;
  }
  std::map<int, Shortcut> grabs;
  std::set<std::string> taken;
};

}  // namespace parlix::test
