// Sampling of p1 lines, and the switches that decide which tiers pass at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Shared/Foundation/LogTypes.h"

namespace parlix {

struct LogSamplingConfig {
  int64_t p1Every = 10;
  double p1MinInterval = 1.0;  // seconds
  bool p1Enabled = true;
  bool p2Enabled = false;
  bool forceAll = false;

  // The three switches "logging.sample.p1.enabled", "logging.sample.p2.enabled" and
  // "logging.sample.forceAll" of the process's standard defaults; each counts only when
  // it holds a Boolean.
  static LogSamplingConfig fromUserDefaults();
};

// The p1 rule's counters for one process, shared by every handler. Any thread.
class LogSampler {
 public:
  // Seconds since 2001-01-01; replaceable so tests can move time.
  using Clock = std::function<double()>;
  LogSampler();
  explicit LogSampler(Clock clock);

  // Passes the 1st, (every+1)th, ... call per key, and any call at least minInterval
  // after the key's last passed one (unless countOnly).
  bool shouldLog(const std::string& key, int64_t every, double minInterval, bool countOnly);

 private:
  Clock clock_;
  std::mutex lock_;
  std::map<std::string, int64_t> counters_;
  std::map<std::string, double> lastTimes_;
};

// Decides per line whether it reaches `base`: tiers, switches and the sampler.
class SamplingLogHandler final : public LogHandler {
 public:
  SamplingLogHandler(std::shared_ptr<LogHandler> base, std::string label, LogSamplingConfig config,
                     std::shared_ptr<LogSampler> sampler);

  void log(LogRecord record) override;
  LogLevel logLevel() const override { return base_->logLevel(); }
  LogMetadata metadata() const override { return base_->metadata(); }
  void setMetadata(const std::string& key, LogMetadata value) override { base_->setMetadata(key, std::move(value)); }

  // The tier a line counts as: its "tier" entry, else one following its level.
  static LogTier effectiveTier(const LogMetadata& metadata, LogLevel level);

 private:
  std::shared_ptr<LogHandler> base_;
  std::string label_;
  LogSamplingConfig config_;
  std::shared_ptr<LogSampler> sampler_;
};

// Process-wide "one in N" and "once per interval" answers for lines that could repeat
// many times a second. Any thread; each answer is one atomic step.
class LogLimiter {
 public:
  static LogLimiter& shared();

  // every < 1 answers yes without counting. Otherwise yes when the key's count (after
  // adding this call) leaves remainder 1 when divided by every.
  bool shouldSample(const std::string& key, int64_t every);
  // Yes for a key whose last yes lies at least `interval` seconds back (or never was).
  bool shouldLog(const std::string& key, double interval);

  static constexpr std::size_t maxKeys = 500;

 private:
  std::mutex queue_;  // serialises all work on the two maps
  std::map<std::string, std::chrono::system_clock::time_point> lastLogTime_;
  std::map<std::string, int64_t> counters_;
};

// Seconds since 2001-01-01 00:00:00 UTC.
double absoluteTimeNow();

}  // namespace parlix
