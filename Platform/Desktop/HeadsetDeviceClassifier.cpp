// Walks an input device's ancestry in sysfs looking for audio hardware.
#include "Platform/Desktop/HeadsetDeviceClassifier.h"

#include <fstream>

namespace parlix::platform {

namespace fs = std::filesystem;

namespace {

std::string subsystemOf(const fs::path& dir) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A USB device (the folder with idVendor) with an interface of class 01, audio.
bool isUsbAudioDevice(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir / "idVendor", ec)) return false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (firstLine(it->path() / "bInterfaceClass") == "01") return true;
  }
  return false;
}

}  // namespace

bool HeadsetDeviceClassifier::isHeadset(const std::string& deviceNode) const {
  const fs::path node(deviceNode);
  if (node.parent_path() != "/dev/input" || node.filename().empty()) return false;
  std::error_code ec;
  // class/input/eventN/device links to the inputM device; its real path is the chain of
  // parents up to the bus the hardware hangs on.
  fs::path dir = fs::canonical(sysRoot_ / "class" / "input" / node.filename() / "device", ec);
  if (ec) return false;
  const fs::path devices = fs::weakly_canonical(sysRoot_ / "devices", ec);
  for (; !dir.empty() && dir != devices && dir != dir.root_path(); dir = dir.parent_path()) {
    if (subsystemOf(dir) == "sound") return true;
    if (isUsbAudioDevice(dir)) return true;
  }
  return false;
}

}  // namespace parlix::platform
