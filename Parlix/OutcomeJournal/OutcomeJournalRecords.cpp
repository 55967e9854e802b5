// Outcome journal file forms, days and validation rules.
#include "Parlix/OutcomeJournal/OutcomeJournal.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "Platform/Paths/AtomicFile.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using Surface = OutcomeJournal::Surface;
using Producer = OutcomeJournal::Producer;
using Outcome = OutcomeJournal::Outcome;

void to_json(nlohmann::json& j, const OutcomeJournal::Manifest& m) {
  j = {{"owner", m.owner},        {"schema_version", m.schemaVersion}, {"experiment_id", m.experimentID},
       {"purpose", m.purpose},    {"created_day", m.createdDay},       {"expires_at", m.expiresAt},
       {"state", m.state}};
}

void to_json(nlohmann::json& j, const OutcomeJournal::Row& r) {
  const bool enrolment = r.producer == Producer::enrollment;
  const bool observation = r.producer == Producer::fieldObservation;
  j = {{"schema_version", r.schemaVersion},
       {"experiment_id", r.experimentID},
       {"event_id", r.eventID},
       {"intervention_id", r.interventionID},
       {"unit_id", r.unitID},
       {"event_sequence", r.eventSequence},
       {"surface", std::string(kOutcomeSurfaceTable.raw(r.surface))},
       {"producer", std::string(kOutcomeProducerTable.raw(r.producer))},
       {"event_stage", enrolment ? "assignment" : observation ? "observation" : "exposure_or_censor"},
       {"outcome_source", observation ? "field_observation" : "pipeline"},
       {"outcome", std::string(kOutcomeTable.raw(r.outcome))},
       {"is_final_observation", r.isFinalObservation},
       {"assigned_variant", "release_control"},
       {"assignment_probability", 1},
       {"eligible", true},
       {"policy_version", r.policyVersion},
       {"model_or_engine_version", r.modelOrEngineVersion},
       {"memory_snapshot_digest", "unknown"},
       {"writeback_isolated", "unknown"},
       {"consent_scope_version", "metadata_only_v1"},
       {"event_day", r.eventDay},
       {"expires_at", r.expiresAt}};
  putOptional(j, "payload_digest", r.payloadDigest);
}

void to_json(nlohmann::json& j, const OutcomeJournal::WriterHealth& h) {
  j = {{"schema_version", h.schemaVersion},
       {"enrollment_attempts", h.enrollmentAttempts},
       {"assignment_write_drops", h.assignmentWriteDrops},
       {"stage_write_drops", h.stageWriteDrops},
       {"rejected_assignments", h.rejectedAssignments},
       {"rejected_stages", h.rejectedStages}};
}

std::string OutcomeJournal::dayString(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

std::optional<Date> OutcomeJournal::parseDay(std::string_view day) {
  if (day.size() != 10) return std::nullopt;
  std::tm utc{};
  const std::string text(day);
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &utc);
  if (!end || *end != '\0') return std::nullopt;
  const Date date = std::chrono::system_clock::from_time_t(timegm(&utc));
  if (dayString(date) != day) return std::nullopt;
  return date;
}

std::optional<std::string> OutcomeJournal::expiryDay(std::string_view createdDay) {
  const auto created = parseDay(createdDay);
  if (!created) return std::nullopt;
  return dayString(*created + std::chrono::seconds(2'592'000));
}

std::optional<std::string> OutcomeJournal::validatedExpiry(const std::filesystem::path& experimentDirectory) {
  try {
    const auto bytes = platform::AtomicFile::read(experimentDirectory / kManifestFile, 1 << 20);
    if (!bytes) return std::nullopt;
    const auto j = nlohmann::json::parse(*bytes);
    if (!j.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const auto it = j.find(key);
      if (it == j.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto version = j.find("schema_version");
    if (text("owner") != kOwner || version == j.end() || !version->is_number_integer() || version->get<int64_t>() != 1 ||
        text("experiment_id") != experimentDirectory.filename().string() || text("purpose") != kPurpose) {
      return std::nullopt;
    }
    const auto created = text("created_day");
    const auto expires = text("expires_at");
    if (!created || !expires || expiryDay(*created) != *expires) return std::nullopt;
    return expires;
  } catch (const std::exception&) {
    return std::nullopt;  // a link, unreadable or not JSON: not a valid experiment
  }
}

bool OutcomeJournal::isAllowed(Producer producer, Outcome outcome, bool isFinalObservation) {
  using O = Outcome;
  const auto oneOf = [&](std::initializer_list<O> allowed) {
    for (O o : allowed) {
      if (o == outcome) return true;
    }
    return false;
  };
  if (isFinalObservation && producer != Producer::fieldObservation) return false;
  switch (producer) {
    case Producer::aieModel: return oneOf({O::generated, O::generationFailed, O::modelSkipped, O::cancelled});
    case Producer::finisher: return oneOf({O::generated, O::generationFailed, O::cancelled});
    case Producer::injectionTransport:
      return oneOf({O::injected, O::injectionFailed, O::transportSent, O::copiedToClipboard, O::cancelled});
    case Producer::fieldObservation:
      return oneOf({O::unknown, O::observedEdited, O::observedUnchanged, O::revertedToInjected,
                    O::observationUnavailable, O::cancelled});
    case Producer::enrollment: return false;
  }
  return false;
}

bool OutcomeJournal::isValidVersionLabel(std::string_view label) {
  if (label.empty() || label.size() > 96) return false;
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(label.front())) return false;
  for (char c : label.substr(1)) {
    if (!alnum(c) && c != '_' && c != '.' && c != ':' && c != '/' && c != '+' && c != '-') return false;
  }
  return true;
}

}  // namespace parlix
