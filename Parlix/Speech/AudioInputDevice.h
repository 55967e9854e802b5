// Input devices as the recorder and the settings see them: the device list with transports,
// the route a caller chooses, and the log form of a device identifier.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Audio/AudioSystem.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// `virtualDevice` is written "virtual" (a C++ keyword) and has that raw value.
enum class AudioInputTransport {
  builtIn,
  bluetooth,
  bluetoothLE,
  usb,
  aggregate,
  virtualDevice,
  thunderbolt,
  fireWire,
  airPlay,
  other
};

inline constexpr EnumTable<AudioInputTransport, 10> kAudioInputTransportTable{{{
    {AudioInputTransport::builtIn, "builtin"},
    {AudioInputTransport::bluetooth, "bluetooth"},
    {AudioInputTransport::bluetoothLE, "bluetooth_le"},
    {AudioInputTransport::usb, "usb"},
    {AudioInputTransport::aggregate, "aggregate"},
    {AudioInputTransport::virtualDevice, "virtual"},
    {AudioInputTransport::thunderbolt, "thunderbolt"},
    {AudioInputTransport::fireWire, "firewire"},
    {AudioInputTransport::airPlay, "airplay"},
    {AudioInputTransport::other, "other"},
}}};

// One input device. `id` is the sound server's source name (stable across listings);
// `audioDeviceID` its index on the server. A value; any thread.
struct AudioInputDevice {
  std::string id;
  uint32_t audioDeviceID = 0;
  std::string name;
  AudioInputTransport transport = AudioInputTransport::other;
  uint32_t inputChannelCount = 1;
  bool isDefault = false;
  bool operator==(const AudioInputDevice&) const = default;
};

// The caller's choice of input. A value; any thread.
struct AudioInputRoute {
  enum class Kind { manual, systemDefault };
  Kind kind = Kind::systemDefault;
  std::string deviceID;  // manual only

  static AudioInputRoute manual(std::string deviceID) { return {Kind::manual, std::move(deviceID)}; }
  static AudioInputRoute systemDefault() { return {}; }
  std::string_view logLabel() const { return kind == Kind::manual ? "manual" : "system_default"; }
  bool operator==(const AudioInputRoute&) const = default;
};

// Stateless; any thread but the sound system's own (listing asks the sound server).
struct AudioInputDevices {
  static constexpr const char* kUnknownName = "未知麦克风";

  // Every source that is not a monitor and has input channels: the default first, then
  // wired and built-in devices before Bluetooth ones, then by name (letter case ignored,
  // the user's locale). Empty when the server cannot be asked.
  static std::vector<AudioInputDevice> list(platform::AudioSystem& system);
  // The first listed device whose id equals `uid` (letter case counts).
  static std::optional<AudioInputDevice> device(platform::AudioSystem& system, std::string_view uid);

  // The listing rules on what the server reported.
  static std::vector<AudioInputDevice> fromSources(const std::vector<platform::AudioSourceInfo>& sources,
                                                   const std::optional<std::string>& defaultName);
  // The transport of a source from its device properties; `other` when they say nothing known.
  static AudioInputTransport transport(const std::map<std::string, std::string>& properties);
  // The first 8 of the 16 hex digits of the identifier's FNV-1a hash, upper-cased: the
  // only form in which device identifiers reach the log.
  static std::string uidFingerprint(std::string_view uid);
};

}  // namespace parlix
