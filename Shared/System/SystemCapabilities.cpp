// SystemCapabilities on Linux.
#include "Shared/System/SystemCapabilities.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

std::mutex gProbeMutex;
SystemCapabilities::RecognizerProbe* gProbe = nullptr;

bool defaultRecognizerProbe() {
  return std::filesystem::exists("/usr/share/pocketsphinx/model/en-us/en-us");
}

std::optional<int> parseInteger(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
  if (i == piece.size()) return std::nullopt;
  for (std::size_t k = i; k < piece.size(); ++k) {
    if (piece[k] < '0' || piece[k] > '9') return std::nullopt;
  }
  if (piece.size() - i > 9) return std::nullopt;
  const int magnitude = std::atoi(std::string(piece.substr(i)).c_str());
  return piece[0] == '-' ? -magnitude : magnitude;
}

}  // namespace

platform::OperatingSystemVersion SystemCapabilities::systemVersion() {
  return platform::ProcessInfo::operatingSystemVersion();
}

std::string SystemCapabilities::systemVersionString() {
  const auto v = systemVersion();
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

int SystemCapabilities::majorVersion() { return systemVersion().major; }

bool SystemCapabilities::supportsSpeechAnalyzer() { return false; }
bool SystemCapabilities::checkSpeechAnalyzerAvailability(std::string_view) { return supportsSpeechAnalyzer(); }

void SystemCapabilities::setRecognizerProbe(RecognizerProbe probe) {
  std::lock_guard lock(gProbeMutex);
  delete gProbe;
  gProbe = probe ? new RecognizerProbe(std::move(probe)) : nullptr;
}

bool SystemCapabilities::supportsAppleSpeech() {
  std::lock_guard lock(gProbeMutex);
  return gProbe ? (*gProbe)() : defaultRecognizerProbe();
}

bool SystemCapabilities::meetsMinimumVersion(std::string_view version) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= version.size()) {
    const auto dot = version.find('.', start);
    const auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (auto n = parseInteger(piece)) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.empty()) return false;
  numbers.resize(3, 0);
  const auto v = systemVersion();
  const std::array<int, 3> running{v.major, v.minor, v.patch};
  return !std::lexicographical_compare(running.begin(), running.end(), numbers.begin(), numbers.end());
}

bool SystemCapabilities::engineMeetsSystemRequirement(EngineType engine) {
  return engine != EngineType::speechAnalyzer;
}

std::vector<EngineType> SystemCapabilities::availableEngines() {
  std::vector<EngineType> engines;
  if (supportsSpeechAnalyzer()) engines.push_back(EngineType::speechAnalyzer);
  if (supportsAppleSpeech()) engines.push_back(EngineType::appleSpeech);
  for (EngineType e : {EngineType::deepgram, EngineType::soniox, EngineType::elevenLabs, EngineType::parlixCloud}) {
    engines.push_back(e);
  }
  const std::pair<EngineType, const ASRModelSeries*> local[] = {
      {EngineType::qwenASRSwiftStreaming, &ASRModelSeriesRegistry::qwen3()},
      {EngineType::nemotronASRSwiftStreaming, &ASRModelSeriesRegistry::nemotron()},
      {EngineType::voxtralASRSwiftStreaming, &ASRModelSeriesRegistry::voxtral()},
  };
  for (const auto& [engine, series] : local) {
    if (series->isModelInstalled(series->activeVariantID())) engines.push_back(engine);
  }
  std::stable_sort(engines.begin(), engines.end(), EngineTypes::lessByPriority);
  return engines;
}

bool SystemCapabilities::isEngineAvailable(EngineType engine) {
  const auto all = availableEngines();
  return std::find(all.begin(), all.end(), engine) != all.end();
}

EngineType SystemCapabilities::recommendedEngine() {
  return isEngineAvailable(EngineType::speechAnalyzer) ? EngineType::speechAnalyzer : EngineType::appleSpeech;
}

bool SystemCapabilities::supportsOnDeviceRecognition() {
  for (EngineType e : availableEngines()) {
    if (e == EngineType::speechAnalyzer || EngineTypes::isLocalMLXEngine(e)) return true;
  }
  return false;
}

bool SystemCapabilities::supportsLongAudioRecognition() { return supportsOnDeviceRecognition(); }
bool SystemCapabilities::supportsRealtimeRecognition() { return !availableEngines().empty(); }

std::string SystemCapabilities::capabilityReport() {
  const auto engines = availableEngines();
  std::vector<std::string> lines{
      "=== System Capabilities Report ===",
      "System Version: " + systemVersionString(),
      "Major Version: " + std::to_string(majorVersion()),
      "",
      "Supported Engines:",
  };
  if (engines.empty()) lines.push_back("  ⚠️  No engines available!");
  for (EngineType e : engines) {
    lines.push_back(fmt::format("  ✅ {}", EngineTypes::displayName(e)));
    lines.push_back(fmt::format("     {}", EngineTypes::description(e)));
  }
  auto mark = [](bool on) { return on ? "✅" : "❌"; };
  lines.insert(lines.end(), {
      "",
      "Recommended Engine:",
      fmt::format("  🌟 {}", EngineTypes::displayName(recommendedEngine())),
      "",
      "Feature Support:",
      fmt::format("  On-Device Recognition: {}", mark(supportsOnDeviceRecognition())),
      fmt::format("  Long Audio Recognition: {}", mark(supportsLongAudioRecognition())),
      fmt::format("  Realtime Recognition: {}", mark(supportsRealtimeRecognition())),
      std::string(34, '='),
  });
  std::string report;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) report += '\n';
    report += lines[i];
  }
  return report;
}

void SystemCapabilities::logCapabilities() { AppLogger::asr().info("System Capabilities:\n" + capabilityReport()); }

}  // namespace parlix
