// The final text of one recognition engine in a stored session.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A value; any thread.
struct EngineResultRecord {
  std::string engineKey;
  std::string text;
  double completedAtEpoch = 0;  // seconds since 1970-01-01 00:00 UTC
  bool isWinner = false;

  bool operator==(const EngineResultRecord& other) const;
};

// Keys "engineKey", "text", "completedAtEpoch", "isWinner"; all written, all required.
void to_json(nlohmann::json& j, const EngineResultRecord& record);
void from_json(const nlohmann::json& j, EngineResultRecord& record);

}  // namespace parlix
