// One item of the session history list (a stored session or an input-completion
// attempt) and the tabs of the history window.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/InputCompletionRecord.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {

// A value; any thread.
class HistoryRecord {
 public:
  static HistoryRecord session(SessionRecord record) { return HistoryRecord(std::move(record)); }
  static HistoryRecord inputCompletion(InputCompletionRecord record) { return HistoryRecord(std::move(record)); }

  const SessionRecord* sessionRecord() const { return std::get_if<SessionRecord>(&item_); }
  const InputCompletionRecord* inputCompletionRecord() const { return std::get_if<InputCompletionRecord>(&item_); }

  const Uuid& id() const;
  // A session's start time; an input-completion attempt's time.
  Date sortDate() const;

  bool operator==(const HistoryRecord& other) const { return item_ == other.item_; }

 private:
  explicit HistoryRecord(SessionRecord record) : item_(std::move(record)) {}
  explicit HistoryRecord(InputCompletionRecord record) : item_(std::move(record)) {}
  std::variant<SessionRecord, InputCompletionRecord> item_;
};

// {"kind": "session" | "input_completion", "payload": the record's own JSON}.
void to_json(nlohmann::json& j, const HistoryRecord& item);

// The tabs of the history window. Not encoded.
enum class HistoryRecordTab { daily, meeting, inputCompletion };

inline constexpr EnumTable<HistoryRecordTab, 3> kHistoryRecordTabTable{{{
    {HistoryRecordTab::daily, "daily"},
    {HistoryRecordTab::meeting, "meeting"},
    {HistoryRecordTab::inputCompletion, "inputCompletion"},
}}};

struct HistoryRecordTabs {
  static constexpr std::array<HistoryRecordTab, 3> allCases = {HistoryRecordTab::daily, HistoryRecordTab::meeting,
                                                               HistoryRecordTab::inputCompletion};
  static std::string_view rawValue(HistoryRecordTab tab) { return kHistoryRecordTabTable.raw(tab); }
  static std::optional<HistoryRecordTab> fromRawValue(std::string_view raw) { return kHistoryRecordTabTable.parse(raw); }

  // daily always, first; meeting when meeting recording is enabled; inputCompletion when
  // developer mode and input completion are both enabled.
  static std::vector<HistoryRecordTab> availableTabs(bool developerModeEnabled, bool inputCompletionEnabled,
                                                     bool meetingRecordingEnabled);
  // The items of the tab, in input order: daily holds sessions without meeting metadata,
  // meeting those with it, inputCompletion the input-completion items.
  static std::vector<HistoryRecord> filter(HistoryRecordTab tab, const std::vector<HistoryRecord>& items);
};

}  // namespace parlix

namespace nlohmann {
template <>
struct adl_serializer<parlix::HistoryRecord> {
  static parlix::HistoryRecord from_json(const json& j);
  static void to_json(json& j, const parlix::HistoryRecord& r) { parlix::to_json(j, r); }
};
}  // namespace nlohmann
