// The whole personal memory as one versioned JSON document: the format of memory
// exports and backups, and the input of an import.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/GalaxyPinRecord.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/MemoryEpisode.h"
#include "Shared/Memory/MemoryProfileSnapshot.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/Memory/Utterance.h"

namespace parlix {

// A payload that cannot be written (invalidValue) or a document whose version no reader
// knows (readCorrupt).
class MemoryCoderError : public Error {
 public:
  enum class Case { invalidValue, readCorrupt };
  static MemoryCoderError invalidValue();
  static MemoryCoderError readCorrupt();
  Case errorCase() const { return case_; }

 private:
  MemoryCoderError(Case c, const char* text) : Error(text), case_(c) {}
  Case case_;
};

// An immutable value; any thread. Below version 6 every date in the document is ISO 8601
// text with whole seconds; at 6 a number of seconds since 1970. Version 6 also carries
// the control-plane evidence and the profile, which this record treats as opaque.
struct MemoryExportPayload {
  static constexpr int64_t minimumSupportedSchemaVersion = 1;
  static constexpr int64_t currentSchemaVersion = 6;

  int64_t schemaVersion = currentSchemaVersion;
  Date exportedAt;
  std::vector<PersonalContextEntry> entries;
  std::vector<MemoryEntity> entities;
  std::vector<MemoryEpisode> episodes;
  std::vector<Utterance> utterances;
  std::vector<GalaxyPinRecord> pins;
  std::optional<std::string> epochID;
  std::optional<std::vector<uint8_t>> controlJSON;  // written as Base64
  std::optional<std::string> controlDigest;
  std::optional<std::map<std::string, Uuid>> entryDecisionIDs;
  std::optional<MemoryProfileSnapshot> profile;

  // Pretty-printed, keys sorted, slashes plain. Throws MemoryCoderError::invalidValue for a
  // version outside 1…6 or a version-6 payload without one of its five control fields.
  std::string encode() const;
  // Reads the version first: outside 1…6 throws MemoryCoderError::readCorrupt; JSON that
  // does not fit throws SharedError::decodingFailed.
  static MemoryExportPayload decode(std::string_view bytes);

  bool operator==(const MemoryExportPayload&) const = default;
};

// The members of the payload in the date form of the current DateCodingScope; encode()
// and decode() choose it by version.
void to_json(nlohmann::json& j, const MemoryExportPayload& p);
void from_json(const nlohmann::json& j, MemoryExportPayload& p);

}  // namespace parlix
