// Status moves, fingerprints and JSON of SessionProfileUsageSnapshot.
#include "Shared/Records/SessionProfileUsageSnapshot.h"

#include <nlohmann/json.hpp>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/RecordFingerprint.h"

namespace parlix {
namespace {

using Status = SessionProfileUsageSnapshot::Status;

bool isRequestDecided(Status s) {
  return s == Status::available || s == Status::provided || s == Status::outputNotUsed;
}

Status afterRequest(Status s, const std::optional<std::string>& block, std::string_view openingTag) {
  if (!isRequestDecided(s)) return s;
  return block && block->find(openingTag) != std::string::npos ? Status::provided : Status::omitted;
}

Status afterFinishing(Status s, bool outputUsed) {
  if (s == Status::available) return Status::notRequested;
  if (s == Status::provided && !outputUsed) return Status::outputNotUsed;
  return s;
}

}  // namespace

SessionProfileUsageSnapshot::Field::Field(Status status, std::optional<std::string> source,
                                          std::optional<Scenario> scenario, const std::optional<std::string>& text,
                                          std::optional<int64_t> ruleCount)
    : status(status), source_(std::move(source)), scenario_(scenario), ruleCount_(ruleCount) {
  if (text) version_ = record_fingerprint::sha256Hex(*text);
}

SessionProfileUsageSnapshot::Field SessionProfileUsageSnapshot::Field::decoded(
    Status status, std::optional<std::string> source, std::optional<Scenario> scenario,
    std::optional<std::string> version, std::optional<int64_t> ruleCount) {
  Field f;
  f.status = status;
  f.source_ = std::move(source);
  f.scenario_ = scenario;
  f.version_ = std::move(version);
  f.ruleCount_ = ruleCount;
  return f;
}

bool SessionProfileUsageSnapshot::Field::operator==(const Field& o) const {
  using record_equality::fieldEquals;
  return status == o.status && fieldEquals(source_, o.source_) && scenario_ == o.scenario_ &&
         fieldEquals(version_, o.version_) && ruleCount_ == o.ruleCount_;
}

SessionProfileUsageSnapshot::SessionProfileUsageSnapshot(Status status, std::optional<Scenario> scenario)
    : aboutMe(status, std::nullopt, scenario, std::nullopt, std::nullopt),
      myStyle(status, std::nullopt, scenario, std::nullopt, std::nullopt) {}

SessionProfileUsageSnapshot SessionProfileUsageSnapshot::recordingRequest(
    const AIEnhancementPromptMessages& messages) const {
  const auto block = AIEnhancementPromptBuilder::personalProfileContext(messages.user);
  SessionProfileUsageSnapshot next = *this;
  next.aboutMe.status = afterRequest(aboutMe.status, block, "<about_me>");
  next.myStyle.status = afterRequest(myStyle.status, block, "<style_directives>");
  return next;
}

SessionProfileUsageSnapshot SessionProfileUsageSnapshot::finishing(bool outputUsed) const {
  SessionProfileUsageSnapshot next = *this;
  next.aboutMe.status = afterFinishing(aboutMe.status, outputUsed);
  next.myStyle.status = afterFinishing(myStyle.status, outputUsed);
  return next;
}

void to_json(nlohmann::json& j, const SessionProfileUsageSnapshot::Field& f) {
  j = {{"status", kProfileUsageStatusTable.raw(f.status)}};
  putOptional(j, "source", f.source());
  if (f.scenario()) j["scenario"] = *f.scenario();
  putOptional(j, "version", f.version());
  putOptional(j, "ruleCount", f.ruleCount());
}

void to_json(nlohmann::json& j, const SessionProfileUsageSnapshot& s) {
  j = {{"aboutMe", s.aboutMe}, {"myStyle", s.myStyle}};
}

}  // namespace parlix

namespace nlohmann {

parlix::SessionProfileUsageSnapshot::Field adl_serializer<parlix::SessionProfileUsageSnapshot::Field>::from_json(
    const json& j) {
  using namespace parlix;
  return SessionProfileUsageSnapshot::Field::decoded(
      requiredRawValue(j, "status", kProfileUsageStatusTable), optionalField<std::string>(j, "source"),
      optionalField<Scenario>(j, "scenario"), optionalField<std::string>(j, "version"),
      optionalField<int64_t>(j, "ruleCount"));
}

parlix::SessionProfileUsageSnapshot adl_serializer<parlix::SessionProfileUsageSnapshot>::from_json(const json& j) {
  using namespace parlix;
  return SessionProfileUsageSnapshot(requiredField<SessionProfileUsageSnapshot::Field>(j, "aboutMe"),
                                     requiredField<SessionProfileUsageSnapshot::Field>(j, "myStyle"));
}

}  // namespace nlohmann
