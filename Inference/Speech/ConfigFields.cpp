// Strict config.json field reading shared by the speech models' configs.
#include "Inference/Speech/ConfigFields.h"

#include <cmath>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

ConfigFields::ConfigFields(const nlohmann::json& object, std::string where) : json_(object), where_(std::move(where)) {
  if (!json_.is_object()) throw InferenceError("config.json: " + (where_.empty() ? std::string("the file") : where_) +
                                               " is not an object");
}

void ConfigFields::fail(const std::string& key, const std::string& why) const {
  throw InferenceError("config.json: " + where_ + key + " " + why);
}

int ConfigFields::integer(const char* key, std::optional<int> fallback, int lo, int hi) const {
  if (!has(key)) {
    if (!fallback) fail(key, "is missing");
    return *fallback;
  }
  if (!json_[key].is_number_integer()) fail(key, "is not an integer");
  const int64_t v = json_[key].get<int64_t>();
  if (v < lo || v > hi) fail(key, "= " + std::to_string(v) + " is out of range");
  return int(v);
}

double ConfigFields::number(const char* key, std::optional<double> fallback, double lo, double hi) const {
  if (!has(key)) {
    if (!fallback) fail(key, "is missing");
    return *fallback;
  }
  if (!json_[key].is_number()) fail(key, "is not a number");
  const double v = json_[key].get<double>();
  if (!std::isfinite(v) || v < lo || v > hi) fail(key, "= " + json_[key].dump() + " is out of range");
  return v;
}

bool ConfigFields::flag(const char* key, std::optional<bool> fallback) const {
  if (!has(key)) {
    if (!fallback) fail(key, "is missing");
    return *fallback;
  }
  if (!json_[key].is_boolean()) fail(key, "is not true or false");
  return json_[key].get<bool>();
}

std::string ConfigFields::text(const char* key, std::optional<std::string> fallback) const {
  if (!has(key)) {
    if (!fallback) fail(key, "is missing");
    return *fallback;
  }
  if (!json_[key].is_string()) fail(key, "is not a string");
  return json_[key].get<std::string>();
}

const nlohmann::json& ConfigFields::object(const char* key) const {
  if (!has(key)) fail(key, "is missing");
  if (!json_[key].is_object()) fail(key, "is not an object");
  return json_[key];
}

}  // namespace parlix::inference
