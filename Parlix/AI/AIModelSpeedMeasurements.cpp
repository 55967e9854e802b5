// The decode-speed and response-time store.
#include "Parlix/AI/AIModelSpeedMeasurements.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <span>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/ASR/AppleSiliconChipCatalog.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/LocalMLX/LocalMLXReasoningEffort.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::optional<double> number(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

const nlohmann::json* object(const nlohmann::json& parent, std::string_view key) {
  if (!parent.is_object()) return nullptr;
  const auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? &*it : nullptr;
}

void appendComponent(std::string& text, std::string_view component) {
  text += std::to_string(component.size());
  text += ':';
  text += component;
}

}  // namespace

AIModelSpeedMeasurements& AIModelSpeedMeasurements::shared() {
  static auto* store = new AIModelSpeedMeasurements(
      AppRuntimeContext::current().isHostedByXCTest() ? nullptr : &platform::UserDefaults::standard());
  return *store;
}

AIModelSpeedMeasurements::AIModelSpeedMeasurements(platform::UserDefaults* defaults) : defaults_(defaults) {
  if (!defaults_) return;
  nlohmann::json stored = defaults_->value(kSamplesKey).value_or(nlohmann::json::object());
  if (!stored.is_object()) stored = nlohmann::json::object();
  const nlohmann::json order = defaults_->value(kOrderKey).value_or(nlohmann::json::array());
  if (order.is_array() && std::all_of(order.begin(), order.end(), [](const auto& v) { return v.is_string(); })) {
    const std::size_t skip = order.size() > kMaxKeys ? order.size() - kMaxKeys : 0;
    for (std::size_t i = skip; i < order.size(); ++i) recency_.push_back(order[i].get<std::string>());
  }
  if (stored.empty()) return;
  for (const auto& key : recency_) {
    const auto it = stored.find(key);
    if (it == stored.end() || !it->is_array()) continue;
    if (!std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_number(); })) continue;
    std::vector<double> values;
    for (const auto& v : *it) {
      if (isValidSample(v.get<double>())) values.push_back(v.get<double>());
    }
    if (values.size() > kSamplesPerKey) values.erase(values.begin(), values.end() - kSamplesPerKey);
    samples_[key] = std::move(values);
  }
}

std::optional<double> AIModelSpeedMeasurements::decodeTokensPerSecond(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const nlohmann::json* usage = object(reply, "usage");
  if (!usage) {
    if (const auto* groq = object(reply, "x_groq")) usage = object(*groq, "usage");
  }
  const nlohmann::json* timeInfo = object(reply, "time_info");
  std::optional<double> tokens;
  std::optional<double> seconds;
  if (const auto evalDuration = number(reply, "eval_duration")) {
    tokens = number(reply, "eval_count");
    seconds = *evalDuration / 1000000000.0;
  } else {
    if (usage) tokens = number(*usage, "completion_tokens");
    if (usage) seconds = number(*usage, "completion_time");
    if (!seconds && timeInfo) seconds = number(*timeInfo, "completion_time");
  }
  if (!tokens || !std::isfinite(*tokens) || *tokens < 2) return std::nullopt;
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  const double speed = *tokens / *seconds;
  if (!isValidSample(speed)) return std::nullopt;
  return speed;
}

const AIModelSpeedMeasurements::MachineFacts& AIModelSpeedMeasurements::thisMachine() {
  static const MachineFacts facts = [] {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return MachineFacts{name, AppleSiliconChipCatalog::current().brandString};
  }();
  return facts;
}

std::string AIModelSpeedMeasurements::measurementKey(AIProvider provider, const std::string& model,
                                                     const std::optional<std::string>& baseURL,
                                                     const std::optional<std::string>& reasoningEffort,
                                                     const std::optional<std::string>& serviceTier,
                                                     bool includesInputAudio) {
  return measurementKey(provider, model, baseURL, reasoningEffort, serviceTier, includesInputAudio, thisMachine());
}

std::string AIModelSpeedMeasurements::measurementKey(AIProvider provider, const std::string& model,
                                                     const std::optional<std::string>& baseURL,
                                                     const std::optional<std::string>& reasoningEffort,
                                                     const std::optional<std::string>& serviceTier,
                                                     bool includesInputAudio, const MachineFacts& machine) {
  const std::string base = baseURL && !baseURL->empty() ? *baseURL : AIProviders::baseURL(provider);
  std::string effort;
  if (provider == AIProvider::localMLX) {
    effort = LocalMLXReasoningEffort::normalized(reasoningEffort, model);
  } else if (reasoningEffort) {
    effort = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*reasoningEffort));
  } else {
    effort = "default";
  }
  std::string text;
  appendComponent(text, AIProviders::rawValue(provider));
  appendComponent(text, model);
  appendComponent(text, base);
  appendComponent(text, effort);
  appendComponent(text, serviceTier.value_or("default"));
  appendComponent(text, includesInputAudio ? "true" : "false");
  if (provider == AIProvider::ollama || provider == AIProvider::localMLX) {
    appendComponent(text, machine.hostName);
    appendComponent(text, machine.chipBrand);
    appendComponent(text, "release");
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return ParlixCloudSigning::sha256Hex(std::span<const uint8_t>(bytes, text.size()));
}

bool AIModelSpeedMeasurements::isValidSample(double value) { return std::isfinite(value) && value > 0 && value < 1000000; }

void AIModelSpeedMeasurements::recordDecodeSpeed(std::optional<double> sample, const std::string& key) {
  if (!sample || !isValidSample(*sample)) return;
  auto& values = samples_[key];
  values.push_back(*sample);
  if (values.size() > kSamplesPerKey) values.erase(values.begin(), values.end() - kSamplesPerKey);
  std::erase(recency_, key);
  recency_.push_back(key);
  while (recency_.size() > kMaxKeys) {
    samples_.erase(recency_.front());
    recency_.erase(recency_.begin());
  }
  if (defaults_) {
    try {
      defaults_->set(kSamplesKey, samples_);
      defaults_->set(kOrderKey, recency_);
    } catch (const platform::DefaultsError&) {
      // The measurements stay in memory; the next accepted sample writes them again.
    }
  }
  notify();
}

void AIModelSpeedMeasurements::recordResponseSeconds(double seconds, const std::string& key) {
  recordDecodeSpeed(seconds, "response:" + key);
}

std::optional<double> AIModelSpeedMeasurements::median(const std::string& key) const {
  const auto it = samples_.find(key);
  if (it == samples_.end() || it->second.empty()) return std::nullopt;
  std::vector<double> sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

std::optional<double> AIModelSpeedMeasurements::measuredDecodeSpeed(const AIProviderConfig& config,
                                                                    const std::optional<std::string>& baseURL,
                                                                    bool includesInputAudio) const {
  return median(measurementKey(config.provider, config.selectedModel, baseURL, config.reasoningEffort,
                               config.serviceTier, includesInputAudio));
}

std::optional<double> AIModelSpeedMeasurements::measuredResponseSeconds(const AIProviderConfig& config,
                                                                        const std::optional<std::string>& baseURL,
                                                                        bool includesInputAudio) const {
  return median("response:" + measurementKey(config.provider, config.selectedModel, baseURL, config.reasoningEffort,
                                             config.serviceTier, includesInputAudio));
}

int AIModelSpeedMeasurements::addObserver(std::function<void()> observer) {
  observers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void AIModelSpeedMeasurements::removeObserver(int token) { observers_.erase(token); }

void AIModelSpeedMeasurements::notify() {
  auto observers = observers_;
  for (auto& [token, observer] : observers) observer();
}

}  // namespace parlix
