// AudioInputDevices: the device list from the sound server's sources, with transports
// read from the device properties the server publishes.
#include "Parlix/Speech/AudioInputDevice.h"

#include <algorithm>
#include <cctype>

#include "Parlix/Speech/Fnv1a.h"
#include "Platform/Audio/AudioError.h"
#include "Shared/Text/FinderOrder.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::string property(const std::map<std::string, std::string>& properties, const char* key) {
  const auto it = properties.find(key);
  if (it == properties.end()) return {};
  std::string value = it->second;
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

bool isBluetooth(AudioInputTransport transport) {
  return transport == AudioInputTransport::bluetooth || transport == AudioInputTransport::bluetoothLE;
}

}  // namespace

AudioInputTransport AudioInputDevices::transport(const std::map<std::string, std::string>& properties) {
  const std::string bus = property(properties, "device.bus");
  const std::string api = property(properties, "device.api");
  if (bus == "bluetooth" || api == "bluez" || api == "bluez5") {
    const std::string profile =
        property(properties, "api.bluez5.profile") + " " + property(properties, "bluetooth.protocol");
    return profile.find("bap") != std::string::npos || profile.find(" le") != std::string::npos ||
                   profile.starts_with("le")
               ? AudioInputTransport::bluetoothLE
               : AudioInputTransport::bluetooth;
  }
  if (bus == "usb") return AudioInputTransport::usb;
  if (bus == "firewire" || bus == "ieee1394") return AudioInputTransport::fireWire;
  if (bus == "thunderbolt") return AudioInputTransport::thunderbolt;
  if (bus == "pci" || bus == "isa" || bus == "platform" || property(properties, "device.form_factor") == "internal") {
    return AudioInputTransport::builtIn;
  }
  if (api == "raop" || api == "airplay") return AudioInputTransport::airPlay;
  // Sources that modules make (pipes, remaps, network tunnels) name no bus and no driver.
  if (bus.empty() && api.empty()) return AudioInputTransport::virtualDevice;
  return AudioInputTransport::other;
}

std::vector<AudioInputDevice> AudioInputDevices::fromSources(const std::vector<platform::AudioSourceInfo>& sources,
                                                             const std::optional<std::string>& defaultName) {
  std::vector<AudioInputDevice> devices;
  for (const auto& source : sources) {
    if (source.isMonitor || source.channels < 1 || source.name.empty()) continue;
    AudioInputDevice device;
    device.id = source.name;
    device.audioDeviceID = source.index;
    device.name = source.description.empty() ? kUnknownName : source.description;
    device.transport = transport(source.properties);
    device.inputChannelCount = static_cast<uint32_t>(source.channels);
    device.isDefault = defaultName && *defaultName == source.name;
    devices.push_back(std::move(device));
  }
  std::stable_sort(devices.begin(), devices.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
    if (a.isDefault != b.isDefault) return a.isDefault;
    if (isBluetooth(a.transport) != isBluetooth(b.transport)) return !isBluetooth(a.transport);
    // Lower-cased first: some locales' collation (POSIX) tells letter case apart.
    return FinderOrder::less(UnicodeText::lowercased(a.name), UnicodeText::lowercased(b.name));
  });
  return devices;
}

std::vector<AudioInputDevice> AudioInputDevices::list(platform::AudioSystem& system) {
  try {
    auto sources = system.sources();
    return fromSources(sources, system.defaultSourceName());
  } catch (const platform::AudioError&) {
    return {};
  }
}

std::optional<AudioInputDevice> AudioInputDevices::device(platform::AudioSystem& system, std::string_view uid) {
  for (auto& device : list(system)) {
    if (device.id == uid) return std::move(device);
  }
  return std::nullopt;
}

std::string AudioInputDevices::uidFingerprint(std::string_view uid) {
  std::string hex = fnv1a64Hex(uid).substr(0, 8);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

}  // namespace parlix
