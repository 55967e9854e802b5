// One learned writing-style rule, bound to one scenario and backed by the sessions
// whose edits support it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Perception/Scenario.h"

namespace parlix {

struct MemoryStyleObservation;

// A value; any thread.
struct MemoryStyleRule {
  static constexpr std::size_t maxCharacters = 300;
  static constexpr std::size_t maxBytes = 2400;
  static constexpr std::size_t maxSupportSessions = 20;

  std::string text;  // phrased for a prompt
  Scenario scenario = Scenario::general;
  std::vector<Uuid> supportSessionIDs;

  // Not general; non-blank text of at most 300 characters and 2,400 UTF-8 bytes; at most
  // 20 support sessions, at least 2 of them distinct.
  bool isValid() const;
  // Valid, and every support session is the session of an observation of the rule's
  // scenario that can support a style rule.
  bool isSupported(const std::vector<MemoryStyleObservation>& observations) const;

  bool operator==(const MemoryStyleRule& other) const;
};

// Every key written and required.
void to_json(nlohmann::json& j, const MemoryStyleRule& r);
void from_json(const nlohmann::json& j, MemoryStyleRule& r);

}  // namespace parlix
