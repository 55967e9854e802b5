// Which model input completion actually uses: a stored choice that cannot run (the
// on-device model missing, a local model no longer known) falls back to one that can.
#pragma once

#include <string>

#include "Parlix/Settings/InputCompletionPreferences.h"

namespace parlix {

// Stateless apart from reading the local model registry; any thread.
struct ModelIDResolver {
  static constexpr const char* appleFoundationModelID = "apple.foundation";

  // The custom model when it can run, else the on-device model when offered, else the
  // default local model.
  static std::string resolve(const InputCompletionPreferences& prefs, bool appleIntelligenceAvailable);
};

}  // namespace parlix
