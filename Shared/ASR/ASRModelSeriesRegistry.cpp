// The local recognition model catalogue and its folders, installed check and active variant.
#include "Shared/ASR/ASRModelSeriesRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"
#if PARLIX_TEST_BUILD
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/AppRuntimeContext.h"
#endif

namespace parlix {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kSizeCheckThresholdBytes = 1'000'001;
constexpr std::size_t kActiveVariantFileLimit = 4096;  // a longer file cannot name a variant

// Qwen3-ASR tokenizer files shared by every variant but the first.
std::map<std::string, int64_t> qwenFiles(int64_t config, int64_t weights, bool withIndex = false) {
  std::map<std::string, int64_t> files = {{"config.json", config},          {"model.safetensors", weights},
                                          {"vocab.json", 2776833},          {"merges.txt", 1671853},
                                          {"tokenizer_config.json", 12487}, {"preprocessor_config.json", 330}};
  if (withIndex) files["model.safetensors.index.json"] = 78968;
  return files;
}

ASRModelVariant variant(std::string id, std::string shortLabel, std::string displayName, std::string dirName,
                        std::string repoID, std::map<std::string, int64_t> files, std::string sizeText, double memory) {
  return {std::move(id),    std::move(shortLabel), std::move(displayName), std::move(dirName), std::move(repoID),
          std::move(files), {},                    std::move(sizeText),    memory};
}

std::vector<ASRModelVariant> qwenVariants() {
  return {
      variant("0.6b-4bit", "0.6B", "Qwen3 0.6B", "qwen3-asr-0.6b-4bit", "mlx-community/Qwen3-ASR-0.6B-4bit",
              {{"config.json", 1000}, {"model.safetensors", 708236945}, {"vocab.json", 500000},
               {"merges.txt", 500000}, {"tokenizer_config.json", 1000}, {"preprocessor_config.json", 1000}},
              "0.7 GB", 1.3),
      variant("0.6b-8bit", "0.6B 8bit", "Qwen3 0.6B (8bit)", "qwen3-asr-0.6b-8bit", "mlx-community/Qwen3-ASR-0.6B-8bit",
              qwenFiles(7187, 1006229426), "1.0 GB", 1.6),
      variant("0.6b-bf16", "0.6B bf16", "Qwen3 0.6B (bf16)", "qwen3-asr-0.6b-bf16", "mlx-community/Qwen3-ASR-0.6B-bf16",
              qwenFiles(6982, 1564921888), "1.6 GB", 2.2),
      variant("1.7b-4bit", "1.7B", "Qwen3 1.7B", "qwen3-asr-1.7b-4bit", "mlx-community/Qwen3-ASR-1.7B-4bit",
              qwenFiles(7188, 1603081617, true), "1.6 GB", 2.6),
      variant("1.7b-8bit", "1.7B 8bit", "Qwen3 1.7B (8bit)", "qwen3-asr-1.7b-8bit", "mlx-community/Qwen3-ASR-1.7B-8bit",
              qwenFiles(7188, 2463307541), "2.5 GB", 3.5),
      variant("1.7b-bf16", "1.7B bf16", "Qwen3 1.7B (bf16)", "qwen3-asr-1.7b-bf16", "mlx-community/Qwen3-ASR-1.7B-bf16",
              qwenFiles(6983, 4076186653), "4.1 GB", 5.1),
  };
}

std::vector<ASRModelVariant> nemotronVariants() {
  return {
      variant("0.6b-8bit", "0.6B", "Nemotron 0.6B", "nemotron-asr-0.6b-8bit",
              "mlx-community/nemotron-3.5-asr-streaming-0.6b-8bit",
              {{"config.json", 159605}, {"model.safetensors", 755598923}, {"tokenizer.model", 406554},
               {"vocab.txt", 78294}},
              "0.8 GB", 1.4),
      variant("0.6b-bf16", "0.6B bf16", "Nemotron 0.6B (bf16)", "nemotron-asr-0.6b-bf16",
              "mlx-community/nemotron-3.5-asr-streaming-0.6b",
              {{"config.json", 159432}, {"model.safetensors", 1276058836}, {"tokenizer.model", 406554},
               {"vocab.txt", 78294}},
              "1.2 GB", 2.0),
  };
}

std::vector<ASRModelVariant> voxtralVariants() {
  return {
      variant("4b-4bit", "4B", "Voxtral Mini 4B", "voxtral-mini-4b-4bit",
              "mlx-community/Voxtral-Mini-4B-Realtime-2602-4bit",
              {{"config.json", 1513}, {"model.safetensors", 3133798126}, {"model.safetensors.index.json", 118632},
               {"tekken.json", 14910348}},
              "3.1 GB", 5.1),
      variant("4b-fp16", "4B FP16", "Voxtral Mini 4B (FP16)", "voxtral-mini-4b-fp16",
              "mlx-community/Voxtral-Mini-4B-Realtime-2602-fp16",
              {{"config.json", 1118}, {"model.safetensors", 8870608794}, {"tekken.json", 14910348}}, "8.9 GB", 10.7),
  };
}

// A file counts when it is there and, for large files, has exactly its size: a download
// cut short is never taken for a finished one. (Small files carry approximate sizes in
// the catalogue; their presence is what counts.)
bool filePasses(const fs::path& folder, const std::string& name, int64_t expectedBytes) {
  std::error_code ec;
  const fs::path file = folder / name;
  if (!fs::is_regular_file(file, ec)) return false;
  if (expectedBytes < kSizeCheckThresholdBytes) return true;
  const auto size = fs::file_size(file, ec);
  return !ec && static_cast<int64_t>(size) == expectedBytes;
}

// The file's text when it can be read as UTF-8 (and is short enough to name a variant).
std::optional<std::string> readActiveVariantFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kActiveVariantFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!UnicodeText::isValidUtf8(text)) return std::nullopt;
  return text;
}

// Writes through a temporary file in the same folder and renames it over the target, so a
// reader sees either the old or the new content.
void writeAtomically(const fs::path& file, const std::string& text) {
  std::string pattern = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + pattern);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      throw std::system_error(error, std::generic_category(), "write " + pattern);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    throw std::system_error(error, std::generic_category(), "flush " + pattern);
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    throw std::system_error(error, std::generic_category(), "replace " + file.string());
  }
}

}  // namespace

int64_t ASRModelVariant::totalFileBytes() const {
  int64_t total = 0;
  for (const auto& [name, bytes] : files) total += bytes;
  return total;
}

std::string ASRModelVariant::typicalMemoryText() const { return fmt::format("{:.1f} GB", typicalMemoryGB); }

std::string ASRModelVariant::quantizationLabel() const {
  std::string last;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t dash = id.find('-', start);
    const std::size_t end = dash == std::string::npos ? id.size() : dash;
    if (end > start) last = id.substr(start, end - start);
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (last.empty()) return id;
  return last == "fp16" ? "FP16" : last;
}

const ASRModelVariant* ASRModelSeries::variant(const std::string& id) const {
  const auto it = std::find_if(variants.begin(), variants.end(), [&](const ASRModelVariant& v) { return v.id == id; });
  return it == variants.end() ? nullptr : &*it;
}

const ASRModelVariant& ASRModelSeries::defaultVariant() const {
  const ASRModelVariant* v = variant(defaultVariantID);
  return v != nullptr ? *v : variants.front();
}

fs::path ASRModelSeries::baseDirectory() const { return platform::Paths::dataHome() / seriesDirName; }

fs::path ASRModelSeries::modelsDirectory() const { return baseDirectory() / "models"; }

std::optional<fs::path> ASRModelSeries::modelPath(const std::string& variantID) const {
  const ASRModelVariant* v = variant(variantID);
  if (v == nullptr) return std::nullopt;
  return platform::Paths::resolveInside(modelsDirectory(), v->dirName);
}

fs::path ASRModelSeries::modelPath() const {
  const auto path = modelPath(activeVariantID());
  return path ? *path : modelsDirectory() / defaultVariant().dirName;
}

std::string ASRModelSeries::activeVariantID() const {
  if (const auto text = readActiveVariantFile(baseDirectory() / "active_variant")) {
    const std::string id(UnicodeText::trimmingWhitespaceAndNewlines(*text));
    return variant(id) != nullptr ? id : defaultVariantID;
  }
  for (const auto& v : variants) {
    if (isModelInstalled(v.id)) return v.id;
  }
  return defaultVariantID;
}

const ASRModelVariant& ASRModelSeries::activeVariant() const {
  const ASRModelVariant* v = variant(activeVariantID());
  return v != nullptr ? *v : defaultVariant();
}

void ASRModelSeries::setActiveVariantID(const std::string& id) const {
  if (variant(id) == nullptr) throw SharedError::invalidParameter("unknown " + seriesDirName + " variant: " + id);
  platform::Paths::ensurePrivateDirectory(baseDirectory());
  writeAtomically(baseDirectory() / "active_variant", id);
}

std::optional<ASRModelVariant> ASRModelSeries::expectedVariant(const std::string& id) const {
  const ASRModelVariant* found = variant(id);
  if (found == nullptr) return std::nullopt;
  ASRModelVariant expected = *found;
#if PARLIX_TEST_BUILD
  const char* file = std::getenv(kTestManifestVariable);
  if (file != nullptr && *file != '\0' && AppRuntimeContext::current().isHostedByXCTest()) {
    std::ifstream in(file, std::ios::binary);
    const auto manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_object() && manifest.contains(expected.dirName) && manifest[expected.dirName].is_object()) {
      expected.files.clear();
      expected.sha256.clear();
      for (const auto& [name, entry] : manifest[expected.dirName].items()) {
        if (!entry.is_object()) continue;
        expected.files[name] = entry.value("bytes", int64_t(0));
        expected.sha256[name] = entry.value("sha256", std::string());
      }
    }
  }
#endif
  return expected;
}

bool ASRModelSeries::isModelInstalled(const std::string& variantID) const {
  const auto v = expectedVariant(variantID);
  const auto folder = modelPath(variantID);
  if (!v || !folder) return false;
  return std::all_of(v->files.begin(), v->files.end(),
                     [&](const auto& file) { return filePasses(*folder, file.first, file.second); });
}

bool ASRModelSeries::isModelInstalled() const { return isModelInstalled(activeVariantID()); }

std::vector<std::string> ASRModelSeries::installedVariantIDs() const {
  std::vector<std::string> ids;
  for (const auto& v : variants) {
    if (isModelInstalled(v.id)) ids.push_back(v.id);
  }
  return ids;
}

bool ASRModelVariantGroup::contains(const std::string& variantID) const {
  return std::find(variantIDs.begin(), variantIDs.end(), variantID) != variantIDs.end();
}

std::vector<ASRModelVariant> ASRModelVariantGroup::variants(const ASRModelSeries& series) const {
  std::vector<ASRModelVariant> out;
  for (const auto& id : variantIDs) {
    if (const ASRModelVariant* v = series.variant(id)) out.push_back(*v);
  }
  return out;
}

const ASRModelSeries& ASRModelSeriesRegistry::qwen3() {
  static const ASRModelSeries kSeries{
      "qwen3-asr", "0.6B 速度更快，适合优先保证实时性；1.7B 识别效果更好，适合优先保证准确率。", qwenVariants(),
      recommendationForCurrentSystem().variantID};
  return kSeries;
}

const ASRModelSeries& ASRModelSeriesRegistry::nemotron() {
  static const ASRModelSeries kSeries{"nemotron-asr", "bf16 为原版模型；8bit 能力约 99%、速度快 50%。默认 8bit。",
                                      nemotronVariants(), "0.6b-8bit"};
  return kSeries;
}

const ASRModelSeries& ASRModelSeriesRegistry::voxtral() {
  static const ASRModelSeries kSeries{"voxtral-asr", "4bit 最省内存与磁盘；FP16 保留完整权重精度。默认 4bit。",
                                      voxtralVariants(), "4b-4bit"};
  return kSeries;
}

const std::vector<ASRModelVariantGroup>& ASRModelSeriesRegistry::qwen3VariantGroups() {
  static const std::string kVersion = "bf16 为未量化版本；8bit 保留更多权重精度，4bit 更节省空间。默认 4bit。";
  static const std::vector<ASRModelVariantGroup> kGroups = {
      {"0.6b", "Qwen3 0.6B", "官方基准平均错误率 4.40%；轻量、响应快", kVersion, {"0.6b-4bit", "0.6b-8bit", "0.6b-bf16"}},
      {"1.7b", "Qwen3 1.7B", "官方基准平均错误率 3.33%；准确率优先", kVersion, {"1.7b-4bit", "1.7b-8bit", "1.7b-bf16"}},
  };
  return kGroups;
}

const ASRModelSeries* ASRModelSeriesRegistry::series(EngineType engine) {
  switch (engine) {
    case EngineType::qwenASRSwiftStreaming: return &qwen3();
    case EngineType::nemotronASRSwiftStreaming: return &nemotron();
    case EngineType::voxtralASRSwiftStreaming: return &voxtral();
    default: return nullptr;
  }
}

ASRLocalModelRecommendation ASRModelSeriesRegistry::recommendation(double systemMemoryGB, const AppleChipInfo& chip) {
  const auto bandwidth = AppleSiliconChipCatalog::memoryBandwidthGBps(chip);
  const bool large = systemMemoryGB >= 16 && bandwidth && *bandwidth >= 100;
  return {EngineType::qwenASRSwiftStreaming, large ? "1.7b-4bit" : "0.6b-4bit"};
}

ASRLocalModelRecommendation ASRModelSeriesRegistry::recommendationForCurrentSystem() {
  const double memoryGB = static_cast<double>(platform::ProcessInfo::physicalMemoryBytes()) / (1024.0 * 1024.0 * 1024.0);
  return recommendation(memoryGB, AppleSiliconChipCatalog::current());
}

}  // namespace parlix
