// Strict reading of the numbers and flags of a speech model's config.json.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace parlix::inference {

// Reads fields of one object of config.json; `where` names the object in errors
// ("encoder." for config.json's "encoder" object). Every failure throws InferenceError
// "config.json: <where><key> …". Absent fields take the fallback, or fail without one.
class ConfigFields {
 public:
  ConfigFields(const nlohmann::json& object, std::string where);

  int integer(const char* key, std::optional<int> fallback, int lo, int hi) const;
  double number(const char* key, std::optional<double> fallback, double lo, double hi) const;
  bool flag(const char* key, std::optional<bool> fallback) const;
  std::string text(const char* key, std::optional<std::string> fallback) const;
  const nlohmann::json& object(const char* key) const;  // an object field that must be there
  bool has(const char* key) const { return json_.contains(key) && !json_[key].is_null(); }

  [[noreturn]] void fail(const std::string& key, const std::string& why) const;

 private:
  const nlohmann::json& json_;
  std::string where_;
};

}  // namespace parlix::inference
