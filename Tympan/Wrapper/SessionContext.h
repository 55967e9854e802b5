// What the engine wrapper keeps per session: its identity, its configuration and its
// display truth.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Wire/NormalizedResult.h"

namespace parlix {

// A value: the wrapper copies it out of its map, lets the result step change the copy and
// writes it back. A newer session of the same id gets a new context with a new identity.
class SessionContext {
 public:
  explicit SessionContext(GlobalASRConfig config) : identity_(Uuid::random()), config_(std::move(config)) {}

  const Uuid& identity() const { return identity_; }
  const GlobalASRConfig& config() const { return config_; }
  const std::string& displayText() const { return displayText_; }

  void clearDisplay() { displayText_.clear(); }
  // A text that is blank after trimming whitespace and newlines changes nothing and gives
  // false; otherwise the trimmed text becomes the display.
  bool replaceDisplayPassThroughNonEmpty(std::string_view text);

  // The latest normalised result whose display was not empty.
  std::optional<NormalizedResult> lastValidResult;
  // A session final arrived from the engine; never set back.
  bool hasSessionFinalEvent = false;

 private:
  Uuid identity_;
  GlobalASRConfig config_;
  std::string displayText_;
};

}  // namespace parlix
