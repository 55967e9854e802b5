// Small builders shared by the record tests.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {

// Failure messages show records as their JSON.
inline void PrintTo(const SessionRecord& r, std::ostream* os) { *os << nlohmann::json(r).dump(); }

}  // namespace parlix

namespace parlix::test {

using nlohmann::json;

inline Date at(const char* iso) { return *CodableHelpers::parseIso8601(iso); }

inline Uuid uuid(const char* text) { return *Uuid::parse(text); }

inline SessionRecord::Fields minimalFields() {
  SessionRecord::Fields f;
  f.id = uuid("6F1C2B3A-4D5E-4F60-8172-839405A6B7C8");
  f.streamId = "stream-1";
  f.startTime = at("2025-03-01T08:30:00Z");
  return f;
}

inline SessionRecord record(std::optional<std::string> transcription,
                            SessionRecord::InjectionStatus status = SessionRecord::InjectionStatus::succeeded) {
  auto f = minimalFields();
  f.transcription = std::move(transcription);
  f.injectionStatus = status;
  return SessionRecord(std::move(f));
}

// Throws (fails the test) when JSON text does not parse.
template <class T>
T decodeText(const std::string& text) {
  return json::parse(text).get<T>();
}

// Round trip through JSON text.
template <class T>
T roundTrip(const T& value) {
  return json::parse(json(value).dump()).template get<T>();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares the pretty-printed encoding with the golden file; PARLIX_UPDATE_GOLDEN=1 rewrites it.
inline void expectGolden(const json& encoded, const std::string& name) {
  const std::string path = std::string(PARLIX_RECORDS_GOLDEN_DIR) + "/" + name;
  const std::string text = encoded.dump(2) + "\n";
  if (const char* update = std::getenv("PARLIX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path) << text;
  }
  EXPECT_EQ(readFile(path), text) << "golden file " << name;
}

}  // namespace parlix::test
