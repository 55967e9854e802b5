// Helpers of the local engines.
#include "Tympan/Local/LocalEngineSupport.h"

#include <fmt/format.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::string shortId(std::string_view sessionId) { return std::string(UnicodeText::prefix(sessionId, 8)); }

std::string shortestDecimal(double value) { return fmt::format("{}", value); }

}  // namespace parlix
