// History search over a record's searched texts.
#include "Parlix/SessionStorage/SessionSearch.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::string SessionSearch::searchableText(const SessionRecord& record) {
  std::vector<std::string> fields;
  const auto add = [&](const std::optional<std::string>& field) {
    if (field) fields.push_back(*field);
  };
  add(record.transcription());
  add(record.rawTranscription());
  add(record.enhancedTranscription());
  if (record.engineResults() && !record.engineResults()->empty()) {
    std::string texts;
    for (std::size_t i = 0; i < record.engineResults()->size(); ++i) {
      texts += (i ? " " : "") + (*record.engineResults())[i].text;
    }
    fields.push_back(std::move(texts));
  } else if (record.engineTranscriptions()) {
    std::string texts;
    bool first = true;
    for (const auto& [engine, text] : *record.engineTranscriptions()) {
      texts += (first ? "" : " ") + text;
      first = false;
    }
    fields.push_back(std::move(texts));
  }
  add(record.error());
  add(record.targetApp());
  add(record.projectTag());
  add(record.vibeSessionTitle());
  if (const auto& meeting = record.meetingMetadata()) {
    add(meeting->meetingApp);
    add(meeting->meetingTitle);
    add(meeting->minutesText);
    add(meeting->minutesError);
  }
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
  return joined;
}

bool SessionSearch::matches(const SessionRecord& record, std::string_view query) {
  return UnicodeText::lowercased(searchableText(record)).find(UnicodeText::lowercased(query)) != std::string::npos;
}

std::vector<SessionRecord> SessionSearch::filter(const std::vector<SessionRecord>& records, std::string_view searchText) {
  const std::string_view query = UnicodeText::trimmingWhitespaceAndNewlines(searchText);
  if (query.empty()) return records;
  std::vector<SessionRecord> out;
  for (const auto& record : records) {
    if (matches(record, query)) out.push_back(record);
  }
  return out;
}

}  // namespace parlix
