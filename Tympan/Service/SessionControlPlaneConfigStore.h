// The configuration of every running stream, for the parts of the speech service that
// are not handed it directly (the Soniox engine reads its model from here).
#pragma once

#include <optional>
#include <string>

#include "Tympan/Service/SessionControlPlaneConfig.h"

namespace parlix {

// One map for the whole process, guarded by a mutex. Any thread.
class SessionControlPlaneConfigStore {
 public:
  // Stores the configuration unless the stream already has one.
  static void install(const SessionControlPlaneConfig& config, const std::string& streamId);
  static void remove(const std::string& streamId);
  static std::optional<SessionControlPlaneConfig> config(const std::string& streamId);
  // The stream's Soniox model id, trimmed; nullopt without a configuration, a Soniox
  // entry or a non-blank model id.
  static std::optional<std::string> configuredSonioxModel(const std::string& streamId);
};

}  // namespace parlix
