// JSON of the test engines' behaviour and the errors they throw.
#include "Tympan/Testing/TestEngineBehavior.h"

#include <set>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace {

void refuseUnknownKeys(const nlohmann::json& j, const std::set<std::string>& known, const char* what) {
  if (!j.is_object()) throw SharedError::decodingFailed(std::string(what) + ": expected an object");
  for (const auto& [key, value] : j.items()) {
    if (!known.contains(key)) throw SharedError::decodingFailed(std::string(what) + ": unknown key " + key);
  }
}

}  // namespace

std::exception_ptr TestEngineFailure::make(EngineType engine) const {
  if (kind == "unavailable") return std::make_exception_ptr(SharedError::asrEngineUnavailable(message));
  if (kind == "auth") {
    return std::make_exception_ptr(SharedError::asrEngineAuthFailed(std::string(EngineTypes::rawValue(engine)), message));
  }
  if (kind == "streamNotFound") return std::make_exception_ptr(SharedError::streamNotFound(message));
  if (kind == "plain") return std::make_exception_ptr(Error(message));
  return std::make_exception_ptr(SharedError::asrRecognitionFailed(message));
}

void to_json(nlohmann::json& j, const TestEngineFailure& f) { j = {{"kind", f.kind}, {"message", f.message}}; }

void from_json(const nlohmann::json& j, TestEngineFailure& f) {
  refuseUnknownKeys(j, {"kind", "message"}, "TestEngineFailure");
  f.kind = optionalField<std::string>(j, "kind").value_or("recognition");
  if (f.kind != "unavailable" && f.kind != "recognition" && f.kind != "auth" && f.kind != "streamNotFound" &&
      f.kind != "plain") {
    throw SharedError::decodingFailed("TestEngineFailure: unknown kind " + f.kind);
  }
  f.message = optionalField<std::string>(j, "message").value_or("test engine failure");
}

void to_json(nlohmann::json& j, const TestEngineBehavior& b) {
  j = {{"buildDelayMs", b.buildDelayMs},     {"startDelayMs", b.startDelayMs},
       {"processDelayMs", b.processDelayMs}, {"finalizeDelayMs", b.finalizeDelayMs},
       {"preloadDelayMs", b.preloadDelayMs}, {"available", b.available},
       {"failProcessFromChunk", b.failProcessFromChunk}, {"silent", b.silent},
       {"keepsSessionOnCancel", b.keepsSessionOnCancel}};
  putOptional(j, "failBuild", b.failBuild);
  putOptional(j, "failStart", b.failStart);
  putOptional(j, "failProcess", b.failProcess);
  putOptional(j, "failFinalize", b.failFinalize);
  putOptional(j, "finalizeFailedStatus", b.finalizeFailedStatus);
  putOptional(j, "finalizePartialReason", b.finalizePartialReason);
  putOptional(j, "failPreload", b.failPreload);
  putOptional(j, "failSendFinalize", b.failSendFinalize);
}

void from_json(const nlohmann::json& j, TestEngineBehavior& b) {
  refuseUnknownKeys(j,
                    {"buildDelayMs", "startDelayMs", "processDelayMs", "finalizeDelayMs", "preloadDelayMs", "available",
                     "failBuild", "failStart", "failProcess", "failProcessFromChunk", "failFinalize",
                     "finalizeFailedStatus", "finalizePartialReason", "failPreload", "failSendFinalize", "silent",
                     "keepsSessionOnCancel"},
                    "TestEngineBehavior");
  const TestEngineBehavior defaults;
  b.buildDelayMs = optionalField<int64_t>(j, "buildDelayMs").value_or(defaults.buildDelayMs);
  b.startDelayMs = optionalField<int64_t>(j, "startDelayMs").value_or(defaults.startDelayMs);
  b.processDelayMs = optionalField<int64_t>(j, "processDelayMs").value_or(defaults.processDelayMs);
  b.finalizeDelayMs = optionalField<int64_t>(j, "finalizeDelayMs").value_or(defaults.finalizeDelayMs);
  b.preloadDelayMs = optionalField<int64_t>(j, "preloadDelayMs").value_or(defaults.preloadDelayMs);
  b.available = optionalField<bool>(j, "available").value_or(defaults.available);
  b.failBuild = optionalField<TestEngineFailure>(j, "failBuild");
  b.failStart = optionalField<TestEngineFailure>(j, "failStart");
  b.failProcess = optionalField<TestEngineFailure>(j, "failProcess");
  b.failProcessFromChunk = optionalField<int64_t>(j, "failProcessFromChunk").value_or(defaults.failProcessFromChunk);
  b.failFinalize = optionalField<TestEngineFailure>(j, "failFinalize");
  b.finalizeFailedStatus = optionalField<TestEngineFailure>(j, "finalizeFailedStatus");
  b.finalizePartialReason = optionalField<std::string>(j, "finalizePartialReason");
  b.failPreload = optionalField<TestEngineFailure>(j, "failPreload");
  b.failSendFinalize = optionalField<TestEngineFailure>(j, "failSendFinalize");
  b.silent = optionalField<bool>(j, "silent").value_or(defaults.silent);
  b.keepsSessionOnCancel = optionalField<bool>(j, "keepsSessionOnCancel").value_or(defaults.keepsSessionOnCancel);
}

TestEngineSettings TestEngineSettings::fromJson(std::string_view json) {
  const auto map = CodableHelpers::decode<std::map<std::string, TestEngineBehavior>>(json);
  TestEngineSettings settings;
  for (const auto& [raw, behavior] : map) {
    const auto engine = EngineTypes::fromRawValue(raw);
    if (!engine) throw SharedError::decodingFailed("TestEngineSettings: unknown engine " + raw);
    settings.engines[*engine] = behavior;
  }
  return settings;
}

std::string TestEngineSettings::toJson() const {
  std::map<std::string, TestEngineBehavior> map;
  for (const auto& [engine, behavior] : engines) map[std::string(EngineTypes::rawValue(engine))] = behavior;
  return CodableHelpers::encode(map);
}

}  // namespace parlix
