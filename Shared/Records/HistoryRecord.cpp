// Identity, JSON and tab selection of history items.
#include "Shared/Records/HistoryRecord.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

const Uuid& HistoryRecord::id() const {
  if (const auto* s = sessionRecord()) return s->id();
  return inputCompletionRecord()->id();
}

Date HistoryRecord::sortDate() const {
  if (const auto* s = sessionRecord()) return s->startTime();
  return inputCompletionRecord()->occurredAt();
}

void to_json(nlohmann::json& j, const HistoryRecord& item) {
  if (const auto* s = item.sessionRecord()) {
    j = {{"kind", "session"}, {"payload", *s}};
  } else {
    j = {{"kind", "input_completion"}, {"payload", *item.inputCompletionRecord()}};
  }
}

std::vector<HistoryRecordTab> HistoryRecordTabs::availableTabs(bool developerModeEnabled, bool inputCompletionEnabled,
                                                               bool meetingRecordingEnabled) {
  std::vector<HistoryRecordTab> tabs{HistoryRecordTab::daily};
  if (meetingRecordingEnabled) tabs.push_back(HistoryRecordTab::meeting);
  if (developerModeEnabled && inputCompletionEnabled) tabs.push_back(HistoryRecordTab::inputCompletion);
  return tabs;
}

std::vector<HistoryRecord> HistoryRecordTabs::filter(HistoryRecordTab tab, const std::vector<HistoryRecord>& items) {
  std::vector<HistoryRecord> kept;
  for (const auto& item : items) {
    const auto* session = item.sessionRecord();
    bool belongs = false;
    switch (tab) {
      case HistoryRecordTab::daily: belongs = session && !session->meetingMetadata(); break;
      case HistoryRecordTab::meeting: belongs = session && session->meetingMetadata(); break;
      case HistoryRecordTab::inputCompletion: belongs = session == nullptr; break;
    }
    if (belongs) kept.push_back(item);
  }
  return kept;
}

}  // namespace parlix

namespace nlohmann {

parlix::HistoryRecord adl_serializer<parlix::HistoryRecord>::from_json(const json& j) {
  using namespace parlix;
  const auto kind = requiredField<std::string>(j, "kind");
  if (kind == "session") return HistoryRecord::session(requiredField<SessionRecord>(j, "payload"));
  if (kind == "input_completion") {
    return HistoryRecord::inputCompletion(requiredField<InputCompletionRecord>(j, "payload"));
  }
  throw SharedError::decodingFailed("HistoryRecord: unknown kind \"" + kind + "\"");
}

}  // namespace nlohmann
