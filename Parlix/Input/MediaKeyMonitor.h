// The buttons of a wired headset as dictation triggers: play-button clicks resolved into
// single and double clicks, and the volume buttons, from headset devices only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/HotkeyBinding.h"
#include "Parlix/Input/MainScheduler.h"

namespace parlix {

struct MediaKeyResolution {
  enum class Kind { none, emitGesture, scheduleTimeout };
  Kind kind = Kind::none;
  MediaKeyGesture gesture = MediaKeyGesture::singleClick;  // emitGesture
  double deadline = 0;                                     // scheduleTimeout, uptime seconds

  static MediaKeyResolution none() { return {}; }
  static MediaKeyResolution emitting(MediaKeyGesture g) { return {Kind::emitGesture, g, 0}; }
  static MediaKeyResolution scheduleTimeout(double d) { return {Kind::scheduleTimeout, MediaKeyGesture::singleClick, d}; }
  bool operator==(const MediaKeyResolution&) const = default;
};

// Turns presses of the play button into clicks. A value; times in seconds of uptime.
struct MediaKeyClickResolver {
  bool detectsDoubleClick = false;
  std::optional<double> downAt;
  bool hasPendingClick = false;
  double pendingClickUpAt = 0;

  // A press shorter than 0.5 s is a click; with double clicks detected, a second click
  // released within 0.9 s of the first makes a double click, and a lone click waits
  // 0.4 s for it.
  MediaKeyResolution handle(bool isDown, double t);
};

// Owned by the hotkey manager; main thread only.
class MediaKeyMonitor {
 public:
  MediaKeyMonitor(MediaKeyTap& tap, MainScheduler& scheduler, std::function<bool()> isTrusted);
  ~MediaKeyMonitor();
  MediaKeyMonitor(const MediaKeyMonitor&) = delete;
  MediaKeyMonitor& operator=(const MediaKeyMonitor&) = delete;

  // Every recognised gesture, in order; the owner decides what a gesture triggers (a
  // lone click is reported even when only the double click is bound).
  std::function<void(MediaKeyGesture)> onGesture;

  const std::set<MediaKeyGesture>& boundGestures() const { return boundGestures_; }
  void setBoundGestures(std::set<MediaKeyGesture> gestures);

  // Starts listening unless it already does; without trust nothing happens (a later
  // start() tries again).
  void start();
  // Stops listening and resets the click resolver; gestures, callback and the headset
  // cache stay.
  void stop();
  bool isListening() const { return listening_; }

  // One event of the tap; true when the event is one the desktop must not see (a bound
  // volume button of a headset), which the tap's grabs make so.
  bool handleTapEvent(const MediaKeyEvent& event);
  bool isHeadsetSender(uint64_t sender);
  const MediaKeyClickResolver& resolver() const { return resolver_; }

 private:
  void apply(const MediaKeyResolution& resolution);
  void emitGesture(MediaKeyGesture gesture);
  void updateSwallowedKeys();

  MediaKeyTap& tap_;
  MainScheduler& scheduler_;
  std::function<bool()> isTrusted_;
  std::set<MediaKeyGesture> boundGestures_;
  bool listening_ = false;
  MediaKeyClickResolver resolver_;
  ScheduledTask timeoutTask_;
  std::map<uint64_t, bool> headsetCache_;
};

}  // namespace parlix
