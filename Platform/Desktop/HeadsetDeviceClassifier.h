// Tells whether an input device is the remote of a headset: the buttons of a wired
// headset reach the system as a small input device that belongs to audio hardware (the
// headphone jack of a sound card, or a USB headset that is also a sound card).
#pragma once

#include <filesystem>
#include <string>

namespace parlix::platform {

// Reads the device tree under `sysRoot` afresh on every call; any thread.
class HeadsetDeviceClassifier {
 public:
  explicit HeadsetDeviceClassifier(std::filesystem::path sysRoot = "/sys") : sysRoot_(std::move(sysRoot)) {}

  // deviceNode: the device's event node as X reports it ("/dev/input/event7"). True when
  // the device hangs below a sound card (a jack's buttons) or below a USB device that
  // has an audio interface (class 01). Unknown nodes, keyboards and virtual devices:
  // false.
  bool isHeadset(const std::string& deviceNode) const;

 private:
  std::filesystem::path sysRoot_;
};

}  // namespace parlix::platform
