// Tier decisions, the p1 sampler and the process-wide limiter.
#include "Shared/Foundation/LogSampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"

namespace parlix {

double absoluteTimeNow() {
  constexpr double kUnixTo2001 = 978307200.0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kUnixTo2001;
}

LogSamplingConfig LogSamplingConfig::fromUserDefaults() {
  auto& defaults = platform::UserDefaults::standard();
  LogSamplingConfig config;
  config.p1Enabled = defaults.boolValue("logging.sample.p1.enabled").value_or(true);
  config.p2Enabled = defaults.boolValue("logging.sample.p2.enabled").value_or(false);
  config.forceAll = defaults.boolValue("logging.sample.forceAll").value_or(false);
  return config;
}

LogSampler::LogSampler() : LogSampler(absoluteTimeNow) {}
LogSampler::LogSampler(Clock clock) : clock_(std::move(clock)) {}

bool LogSampler::shouldLog(const std::string& key, int64_t every, double minInterval, bool countOnly) {
  const double now = clock_();
  std::lock_guard lock(lock_);
  bool countPasses = false;
  if (every >= 1) {
    const int64_t count = ++counters_[key];
    countPasses = count % every == 1;
  }
  bool pass = countPasses;
  if (!countOnly) {
    const auto it = lastTimes_.find(key);
    const double last = it == lastTimes_.end() ? 0.0 : it->second;
    const double elapsed = now - last;
    const bool timePasses = !std::isnan(elapsed) && elapsed >= minInterval;
    pass = countPasses || timePasses;
  }
  if (pass) lastTimes_[key] = now;
  return pass;
}

SamplingLogHandler::SamplingLogHandler(std::shared_ptr<LogHandler> base, std::string label,
                                       LogSamplingConfig config, std::shared_ptr<LogSampler> sampler)
    : base_(std::move(base)), label_(std::move(label)), config_(config), sampler_(std::move(sampler)) {}

LogTier SamplingLogHandler::effectiveTier(const LogMetadata& metadata, LogLevel level) {
  if (metadata.is_object()) {
    if (auto it = metadata.find("tier"); it != metadata.end()) {
      if (auto text = metadataText(*it)) {
        if (auto tier = logTierFromRawValue(*text)) return *tier;
      }
    }
  }
  switch (level) {
    case LogLevel::trace: return LogTier::p2;
    case LogLevel::debug:
    case LogLevel::info:
    case LogLevel::notice: return LogTier::p1;
    case LogLevel::warning:
    case LogLevel::error:
    case LogLevel::critical: return LogTier::p0;
  }
  return LogTier::p1;
}

void SamplingLogHandler::log(LogRecord record) {
  LogMetadata merged = base_->metadata();
  if (!merged.is_object()) merged = LogMetadata::object();
  if (record.metadata.is_object()) {
    for (auto& [key, value] : record.metadata.items()) merged[key] = value;
  }
  record.metadata = std::move(merged);

  const LogTier tier = effectiveTier(record.metadata, record.level);
  bool pass = false;
  if (config_.forceAll || tier == LogTier::p0) {
    pass = true;
  } else if (tier == LogTier::p2) {
    pass = config_.p2Enabled;
  } else if (config_.p1Enabled) {
    std::string key = label_ + "|p1";
    if (auto it = record.metadata.find("event"); it != record.metadata.end()) {
      if (auto text = metadataText(*it); text && !text->empty()) key = label_ + "|" + *text;
    }
    pass = sampler_->shouldLog(key, config_.p1Every, config_.p1MinInterval, false);
  }
  if (pass) base_->log(std::move(record));
}

LogLimiter& LogLimiter::shared() {
  static LogLimiter* instance = new LogLimiter();
  return *instance;
}

bool LogLimiter::shouldSample(const std::string& key, int64_t every) {
  if (every < 1) return true;
  std::lock_guard lock(queue_);
  if (counters_.size() > maxKeys) {
    auto it = counters_.begin();
    for (int i = 0; i < 100 && it != counters_.end(); ++i) it = counters_.erase(it);
  }
  const int64_t count = ++counters_[key];
  // One in one means every call; the plain remainder rule would never pass it.
  return every == 1 || count % every == 1;
}

bool LogLimiter::shouldLog(const std::string& key, double interval) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(queue_);
  if (lastLogTime_.size() > maxKeys) {
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> byAge;
    byAge.reserve(lastLogTime_.size());
    for (const auto& [k, t] : lastLogTime_) byAge.emplace_back(t, k);
    std::sort(byAge.begin(), byAge.end());
    for (std::size_t i = 0; i < 100 && i < byAge.size(); ++i) lastLogTime_.erase(byAge[i].second);
  }
  const auto it = lastLogTime_.find(key);
  const bool due = it == lastLogTime_.end() ||
                   std::chrono::duration<double>(now - it->second).count() >= interval;
  if (due) lastLogTime_[key] = now;
  return due;
}

}  // namespace parlix
