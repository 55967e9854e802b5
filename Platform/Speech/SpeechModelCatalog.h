// The on-device speech models this system can use, and which of them are installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Speech/SpeechError.h"

namespace parlix::platform {

// One model: an acoustic model, an open language model and a pronouncing dictionary for
// one locale, shipped by one Debian package.
struct SpeechModel {
  std::string localeIdentifier;  // "en-US"
  std::string package;           // the package that installs it
  std::filesystem::path acousticModel;
  std::filesystem::path languageModel;
  std::filesystem::path dictionary;

  // All three parts are present and readable now.
  bool isInstalled() const;
  // SpeechError modelNotInstalled, naming the package to install.
  SpeechError notInstalledError() const;
};

// Stateless; any thread.
class SpeechModelCatalog {
 public:
  // Every model the system knows of, installed or not.
  static const std::vector<SpeechModel>& known();
  // The known model for a locale (any spelling SpeechLocale::parse reads); a locale
  // without a region takes its language's model. nullopt when there is none.
  static std::optional<SpeechModel> forLocale(std::string_view identifier);
  // Identifiers ("en-US") of the known models, and of those installed now.
  static std::vector<std::string> knownLocales();
  static std::vector<std::string> installedLocales();
};

}  // namespace parlix::platform
