// The printed form of engine and string lists in the speech service's log lines:
// ["deepgram", "soniox"], [] when empty.
#pragma once

#include <string>
#include <vector>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// Stateless; any thread.
std::string quotedListText(const std::vector<std::string>& items);
// The engines' raw values, in the given order.
std::string engineListText(const std::vector<EngineType>& engines);
// The engines' raw values joined by `separator`, without brackets or quotes.
std::string joinedEngineText(const std::vector<EngineType>& engines, const std::string& separator);

}  // namespace parlix
