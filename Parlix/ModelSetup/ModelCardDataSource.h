// What the model install card shows and drives: a local speech-model series, or the
// speech analyser's language assets.
#pragma once

#include <string>
#include <vector>

#include "Parlix/Speech/ChangeObservers.h"
#include "Shared/ASR/ModelSetupState.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Main thread. The card redraws whenever the source announces a change.
class ModelCardDataSource {
 public:
  virtual ~ModelCardDataSource() = default;
  virtual ModelSetupState state() const = 0;
  virtual std::string cardDisplayName() const = 0;
  virtual std::string cardShortDescription() const = 0;
  virtual std::string cardSizeText() const = 0;
  virtual std::vector<ModelInstallComponent> components() const = 0;
  virtual std::string cardLocationText() const = 0;
  virtual awaitable<void> checkInstallation() = 0;
  virtual void startInstallation() = 0;
  virtual void cancelInstallation() = 0;
  virtual awaitable<void> uninstall() = 0;
  virtual bool canUninstall() const = 0;
  [[nodiscard]] virtual ChangeObservers::Token observe(ChangeObservers::Handler handler) = 0;
};

}  // namespace parlix
