// Settings by domain: one JSON object per domain in $XDG_CONFIG_HOME/parlix/<domain>.json.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix::platform {

class DefaultsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any thread; other processes may read and write the same domain at the same time.
// Reads see the file as it is now. Writes lock the domain across processes, re-read it,
// change one key and atomically replace the file, so no write loses another's key.
// A file that is not a JSON object reads as empty (loadError() says why) and is kept
// aside as "<domain>.json.corrupt" before the next write replaces it.
class UserDefaults {
 public:
  explicit UserDefaults(std::string domain, std::filesystem::path folder = {});

  // The process's own domain: BundleInfo::main().identifier, else "com.tovan.parlix".
  static UserDefaults& standard();

  const std::string& domain() const { return domain_; }
  std::filesystem::path file() const;

  // Typed reads count only a value of their own type (a number is not a Boolean).
  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<int64_t> integerValue(std::string_view key) const;
  std::optional<double> doubleValue(std::string_view key) const;  // integers count too
  std::optional<std::string> stringValue(std::string_view key) const;
  std::optional<nlohmann::json> value(std::string_view key) const;
  nlohmann::json dictionary() const;

  // Throw DefaultsError when the file cannot be written.
  void set(std::string_view key, nlohmann::json value);
  void remove(std::string_view key);

  // Why the last read found no usable file content, if it did not.
  std::optional<std::string> loadError() const;

 private:
  nlohmann::json load() const;
  void modify(const std::function<void(nlohmann::json&)>& change);

  std::string domain_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> loadError_;
};

}  // namespace parlix::platform
