// How severe and how important a log line is: all a caller of the logging front needs.
#pragma once

#include <optional>
#include <string_view>

namespace parlix {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

// Importance of a line: p0 always passes, p1 is sampled, p2 passes only when enabled.
enum class LogTier { p0, p1, p2 };
std::string_view rawValue(LogTier tier);
std::optional<LogTier> logTierFromRawValue(std::string_view raw);  // exactly "p0", "p1", "p2"

}  // namespace parlix
