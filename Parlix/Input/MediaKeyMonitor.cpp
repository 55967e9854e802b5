// Headset button gestures: the click resolver and the monitor over the media-key tap.
#include "Parlix/Input/MediaKeyMonitor.h"

#include <cmath>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

constexpr int kSoundUp = 0;
constexpr int kSoundDown = 1;
constexpr int kPlay = 16;

}  // namespace

MediaKeyResolution MediaKeyClickResolver::handle(bool isDown, double t) {
  if (isDown) {
    downAt = t;
    return MediaKeyResolution::none();
  }
  if (!downAt) return MediaKeyResolution::none();
  const double d = t - *downAt;
  downAt.reset();
  if (d >= 0.5) {
    hasPendingClick = false;
    return MediaKeyResolution::none();
  }
  if (!detectsDoubleClick) return MediaKeyResolution::emitting(MediaKeyGesture::singleClick);
  if (hasPendingClick && t - pendingClickUpAt <= 0.9) {
    hasPendingClick = false;
    return MediaKeyResolution::emitting(MediaKeyGesture::doubleClick);
  }
  hasPendingClick = true;
  pendingClickUpAt = t;
  return MediaKeyResolution::scheduleTimeout(t + 0.4);
}

MediaKeyMonitor::MediaKeyMonitor(MediaKeyTap& tap, MainScheduler& scheduler, std::function<bool()> isTrusted)
    : tap_(tap), scheduler_(scheduler), isTrusted_(std::move(isTrusted)) {}

MediaKeyMonitor::~MediaKeyMonitor() {
  timeoutTask_.cancel();
  if (listening_) tap_.stop();
}

void MediaKeyMonitor::setBoundGestures(std::set<MediaKeyGesture> gestures) {
  boundGestures_ = std::move(gestures);
  resolver_.detectsDoubleClick = boundGestures_.count(MediaKeyGesture::doubleClick) > 0;
  if (listening_) updateSwallowedKeys();
}

void MediaKeyMonitor::start() {
  if (listening_) return;
  if (!isTrusted_()) return;
  const auto result = tap_.start([this](const MediaKeyEvent& e) { handleTapEvent(e); });
  if (result == MediaKeyTap::StartResult::failed) {
    AppLogger::app().error("MediaKeyMonitor: CGEventTap 创建失败（辅助功能权限缺失？）");
    return;
  }
  listening_ = true;
  if (result == MediaKeyTap::StartResult::listenOnly) {
    AppLogger::app().error("MediaKeyMonitor: defaultTap 创建失败已回退 listenOnly，音量键绑定无法抑制系统音量");
  } else {
    updateSwallowedKeys();
  }
  AppLogger::app().info("MediaKeyMonitor: 耳机线控监听已启动");
}

void MediaKeyMonitor::stop() {
  timeoutTask_.cancel();
  if (listening_) tap_.stop();
  listening_ = false;
  resolver_ = MediaKeyClickResolver{};
  resolver_.detectsDoubleClick = boundGestures_.count(MediaKeyGesture::doubleClick) > 0;
}

void MediaKeyMonitor::updateSwallowedKeys() {
  std::set<int> keys;
  if (boundGestures_.count(MediaKeyGesture::volumeUp)) keys.insert(kSoundUp);
  if (boundGestures_.count(MediaKeyGesture::volumeDown)) keys.insert(kSoundDown);
  if (!tap_.swallowHeadsetKeys(keys)) {
    AppLogger::app().error("MediaKeyMonitor: defaultTap 创建失败已回退 listenOnly，音量键绑定无法抑制系统音量");
  }
}

bool MediaKeyMonitor::isHeadsetSender(uint64_t sender) {
  if (sender == 0) return false;
  if (const auto it = headsetCache_.find(sender); it != headsetCache_.end()) return it->second;
  const bool headset = tap_.isHeadsetSender(sender);
  headsetCache_[sender] = headset;
  return headset;
}

bool MediaKeyMonitor::handleTapEvent(const MediaKeyEvent& event) {
  if (event.keyCode == kSoundUp || event.keyCode == kSoundDown) {
    const auto gesture = event.keyCode == kSoundUp ? MediaKeyGesture::volumeUp : MediaKeyGesture::volumeDown;
    if (!boundGestures_.count(gesture)) return false;
    if (!isHeadsetSender(event.sender)) return false;
    if (event.isDown && !event.isRepeat) emitGesture(gesture);
    return true;  // down, up and repeats of a bound headset volume button
  }
  if (event.keyCode != kPlay) return false;
  if (event.isRepeat) return false;
  if (!boundGestures_.count(MediaKeyGesture::singleClick) && !boundGestures_.count(MediaKeyGesture::doubleClick)) {
    return false;
  }
  if (!isHeadsetSender(event.sender)) return false;
  apply(resolver_.handle(event.isDown, scheduler_.uptime()));
  return false;  // the play button always reaches the desktop too
}

void MediaKeyMonitor::apply(const MediaKeyResolution& resolution) {
  switch (resolution.kind) {
    case MediaKeyResolution::Kind::none: return;
    case MediaKeyResolution::Kind::emitGesture: emitGesture(resolution.gesture); return;
    case MediaKeyResolution::Kind::scheduleTimeout: {
      const double remaining = std::max(0.0, resolution.deadline - scheduler_.uptime());
      timeoutTask_ = scheduler_.after(std::chrono::nanoseconds(static_cast<int64_t>(std::llround(remaining * 1e9))), [this] {
        // A click whose time-out finds the button held is decided by that press's release.
        if (resolver_.hasPendingClick && !resolver_.downAt) {
          resolver_.hasPendingClick = false;
          emitGesture(MediaKeyGesture::singleClick);
        }
      });
      return;
    }
  }
}

void MediaKeyMonitor::emitGesture(MediaKeyGesture gesture) {
  timeoutTask_.cancel();
  AppLogger::app().info(fmt::format("MediaKeyMonitor: 手势 {}", rawValue(gesture)));
  if (onGesture) onGesture(gesture);
}

}  // namespace parlix
