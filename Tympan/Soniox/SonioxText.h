// The session prefix of the Soniox engine's log lines.
#pragma once

#include <string>
#include <string_view>

#include "Tympan/Streaming/CloudEngineSupport.h"

namespace parlix::soniox_text {

// "[<first 8 characters of the id>", to which every session line appends "] …".
inline std::string tag(std::string_view sessionId) { return "[" + cloud::shortId(sessionId); }

}  // namespace parlix::soniox_text
