// The system's speech analysers and model inventory.
#include "Tympan/Apple/SpeechAnalyzerSource.h"

namespace parlix {

SpeechAnalyzerSource SpeechAnalyzerSource::system() {
  using platform::SpeechAssetInventory;
  return {
      &SpeechAssetInventory::supportedLocales,
      &SpeechAssetInventory::installedLocales,
      [](const std::string& locale) { return SpeechAssetInventory::status(locale); },
      [](const std::string& locale) { return SpeechAssetInventory::installationRequest(locale); },
      [](const std::string& locale, const platform::TranscriberOptions& options) {
        return platform::SpeechAnalyzer::make(locale, options);
      },
  };
}

}  // namespace parlix
