// Writing and reading the memory export document.
#include "Shared/Memory/MemoryExportPayload.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

bool isSupportedVersion(int64_t v) {
  return v >= MemoryExportPayload::minimumSupportedSchemaVersion && v <= MemoryExportPayload::currentSchemaVersion;
}

DateCoding dateCodingFor(int64_t version) { return version > 5 ? DateCoding::secondsSince1970 : DateCoding::iso8601; }

template <class T>
std::vector<T> optionalList(const nlohmann::json& j, const char* key) {
  return optionalField<std::vector<T>>(j, key).value_or(std::vector<T>{});
}

}  // namespace

MemoryCoderError MemoryCoderError::invalidValue() {
  return MemoryCoderError(Case::invalidValue, "The data couldn't be written because it isn't in the correct format.");
}

MemoryCoderError MemoryCoderError::readCorrupt() {
  return MemoryCoderError(Case::readCorrupt, "The data couldn't be read because it isn't in the correct format.");
}

void to_json(nlohmann::json& j, const MemoryExportPayload& p) {
  j = {{"schemaVersion", p.schemaVersion},
       {"exportedAt", dateToJson(p.exportedAt)},
       {"entries", p.entries},
       {"entities", p.entities},
       {"episodes", p.episodes},
       {"utterances", p.utterances},
       {"pins", p.pins}};
  putOptional(j, "epochID", p.epochID);
  if (p.controlJSON) j["controlJSON"] = Base64::encode(*p.controlJSON);
  putOptional(j, "controlDigest", p.controlDigest);
  putOptional(j, "entryDecisionIDs", p.entryDecisionIDs);
  putOptional(j, "profile", p.profile);
}

void from_json(const nlohmann::json& j, MemoryExportPayload& p) {
  p.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
  if (!isSupportedVersion(p.schemaVersion)) throw MemoryCoderError::readCorrupt();
  p.exportedAt = requiredDate(j, "exportedAt");
  p.entries = requiredField<std::vector<PersonalContextEntry>>(j, "entries");
  p.entities = optionalList<MemoryEntity>(j, "entities");
  p.episodes = optionalList<MemoryEpisode>(j, "episodes");
  p.utterances = optionalList<Utterance>(j, "utterances");
  p.pins = optionalList<GalaxyPinRecord>(j, "pins");
  p.epochID.reset();
  p.controlJSON.reset();
  p.controlDigest.reset();
  p.entryDecisionIDs.reset();
  p.profile.reset();
  if (p.schemaVersion != 6) return;
  p.epochID = requiredField<std::string>(j, "epochID");
  const auto control = requiredField<std::string>(j, "controlJSON");
  p.controlJSON = Base64::decode(control);
  if (!p.controlJSON) throw SharedError::decodingFailed("key \"controlJSON\": not Base64");
  p.controlDigest = requiredField<std::string>(j, "controlDigest");
  p.entryDecisionIDs = optionalMapField<Uuid>(j, "entryDecisionIDs");
  if (!p.entryDecisionIDs) throw SharedError::decodingFailed("missing key \"entryDecisionIDs\"");
  p.profile = requiredField<MemoryProfileSnapshot>(j, "profile");
}

std::string MemoryExportPayload::encode() const {
  if (!isSupportedVersion(schemaVersion)) throw MemoryCoderError::invalidValue();
  if (schemaVersion == 6 && !(epochID && controlJSON && controlDigest && entryDecisionIDs && profile)) {
    throw MemoryCoderError::invalidValue();
  }
  DateCodingScope dates(dateCodingFor(schemaVersion));
  try {
    // nlohmann keeps object members sorted and writes slashes plainly.
    return nlohmann::json(*this).dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw SharedError::encodingFailed(std::string("MemoryExportPayload: ") + e.what());
  }
}

MemoryExportPayload MemoryExportPayload::decode(std::string_view bytes) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    throw SharedError::decodingFailed(std::string("MemoryExportPayload: ") + e.what());
  }
  const auto version = requiredField<int64_t>(document, "schemaVersion");
  if (!isSupportedVersion(version)) throw MemoryCoderError::readCorrupt();
  DateCodingScope dates(dateCodingFor(version));
  try {
    return document.get<MemoryExportPayload>();
  } catch (const MemoryCoderError&) {
    throw;
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed("MemoryExportPayload: " + e.message());
  } catch (const std::exception& e) {
    throw SharedError::decodingFailed(std::string("MemoryExportPayload: ") + e.what());
  }
}

}  // namespace parlix
