// Raw values of the logging vocabulary.
#include "Shared/Foundation/LogTypes.h"

namespace parlix {

std::string_view rawValue(LogTier tier) {
  switch (tier) {
    case LogTier::p0: return "p0";
    case LogTier::p1: return "p1";
    case LogTier::p2: return "p2";
  }
  return "p1";
}

std::optional<LogTier> logTierFromRawValue(std::string_view raw) {
  if (raw == "p0") return LogTier::p0;
  if (raw == "p1") return LogTier::p1;
  if (raw == "p2") return LogTier::p2;
  return std::nullopt;
}

std::optional<std::string> metadataText(const LogMetadata& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

}  // namespace parlix
