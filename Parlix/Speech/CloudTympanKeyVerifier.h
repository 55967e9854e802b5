// The preferences' recognition key check, answered by the batch transcription client.
#pragma once

#include "Parlix/Preferences/PreferencesSeams.h"
#include "Parlix/Speech/CloudTympan.h"

namespace parlix {

// Owned by the app beside the preferences manager; calls run on the caller's executor.
// A failed check throws what the settings understand: ASRKeyCheckError for the client's
// own errors (HTTP statuses, the ElevenLabs quota, a missing key; a request that never got
// an answer is `other`), the classifier's SharedError, or the network's error.
class CloudTympanKeyVerifier final : public ASRKeyVerifying {
 public:
  explicit CloudTympanKeyVerifier(CloudTympan& tympan) : tympan_(tympan) {}
  awaitable<void> verifyAPIKey(ASREngine engine, std::string apiKey, std::optional<std::string> endpoint,
                               std::chrono::milliseconds timeout) override;
  // The settings' form of a failed check.
  static std::exception_ptr translated(std::exception_ptr error);

 private:
  CloudTympan& tympan_;
};

}  // namespace parlix
