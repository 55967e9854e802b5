// The on-device speech models this system can use.
#include "Platform/Speech/SpeechModelCatalog.h"

#include <unistd.h>

#include "Platform/Speech/SpeechLocale.h"

namespace parlix::platform {

namespace {

// Debian's English model; PocketSphinx has no model for another locale in the archive.
const std::filesystem::path kModelRoot = "/usr/share/pocketsphinx/model";

bool readable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

bool SpeechModel::isInstalled() const {
  std::error_code error;
  return std::filesystem::is_directory(acousticModel, error) && readable(acousticModel / "mdef") &&
         std::filesystem::is_regular_file(languageModel, error) && readable(languageModel) &&
         std::filesystem::is_regular_file(dictionary, error) && readable(dictionary);
}

SpeechError SpeechModel::notInstalledError() const {
  return SpeechError(SpeechError::Code::modelNotInstalled, "The speech model for " + localeIdentifier +
                                                               " is not installed; install the package " + package +
                                                               " (apt install " + package + ")");
}

const std::vector<SpeechModel>& SpeechModelCatalog::known() {
  static const std::vector<SpeechModel> models = {
      {"en-US", "pocketsphinx-en-us", kModelRoot / "en-us/en-us", kModelRoot / "en-us/en-us.lm.bin",
       kModelRoot / "en-us/cmudict-en-us.dict"},
  };
  return models;
}

std::optional<SpeechModel> SpeechModelCatalog::forLocale(std::string_view identifier) {
  const auto wanted = SpeechLocale::parse(identifier);
  if (!wanted) return std::nullopt;
  for (const auto& model : known()) {
    const auto locale = SpeechLocale::parse(model.localeIdentifier);
    if (locale->language != wanted->language) continue;
    if (wanted->region.empty() || wanted->region == locale->region) return model;
  }
  return std::nullopt;
}

std::vector<std::string> SpeechModelCatalog::knownLocales() {
  std::vector<std::string> out;
  for (const auto& model : known()) out.push_back(model.localeIdentifier);
  return out;
}

std::vector<std::string> SpeechModelCatalog::installedLocales() {
  std::vector<std::string> out;
  for (const auto& model : known()) {
    if (model.isInstalled()) out.push_back(model.localeIdentifier);
  }
  return out;
}

}  // namespace parlix::platform
