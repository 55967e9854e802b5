// Where the speech analyser engine gets its analysers and learns about their models: the
// system's, or a stand-in a test puts in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Speech/SpeechAnalyzer.h"

namespace parlix {

// A value; copies share the functions. Any thread.
struct SpeechAnalyzerSource {
  std::function<std::vector<std::string>()> supportedLocales;
  std::function<std::vector<std::string>()> installedLocales;
  std::function<platform::AssetStatus(const std::string& locale)> assetStatus;
  // nullptr when nothing needs installing; throws platform::SpeechError.
  std::function<std::shared_ptr<platform::AssetInstallationRequest>(const std::string& locale)> installationRequest;
  // An analyser for the locale, or nullptr when the locale has no model at all.
  std::function<std::shared_ptr<platform::SpeechAnalyzer>(const std::string& locale,
                                                          const platform::TranscriberOptions& options)>
      makeAnalyzer;

  static SpeechAnalyzerSource system();
};

}  // namespace parlix
