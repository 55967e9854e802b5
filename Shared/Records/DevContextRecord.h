// The developer diagnostics of one session: what went into recognition and the rewrite,
// the application context the rewrite saw, the target element, the meeting's caption
// blocks and a bounded log of diagnostic events.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Records/MemoryASRDebugTrace.h"
#include "Shared/Records/MeetingRecords.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// One diagnostic event of a session. A value; any thread.
struct SessionDiagnosticEventRecord {
  std::string phase;  // dotted name, such as "session.capture_started"
  Date timestamp;
  std::string message;
  std::optional<std::map<std::string, std::string>> fields;

  // An empty `fields` map is stored as absent.
  static SessionDiagnosticEventRecord make(std::string phase, Date timestamp, std::string message,
                                           std::optional<std::map<std::string, std::string>> fields);

  bool operator==(const SessionDiagnosticEventRecord& other) const;
};

// "phase", "timestamp", "message" required; "fields" when present (an empty object reads
// back as an empty map).
void to_json(nlohmann::json& j, const SessionDiagnosticEventRecord& e);
void from_json(const nlohmann::json& j, SessionDiagnosticEventRecord& e);

// Lives inside the session it describes; every field may be read and assigned. Holds
// whole prompts, captured window texts and the clipboard, so every record the system
// creates is marked sensitive and carries localSensitiveNotice.
//
// Before a record is written, captured texts that look like credentials, contact or web
// addresses are left out of the encoding (see to_json), so they never reach storage.
struct DevContextRecord {
  static constexpr std::string_view localSensitiveNotice =
      "开发者诊断包含完整 prompt、上下文、剪贴板、AX 字幕和模型输出，仅用于本机调试。";
  static constexpr std::size_t maxDiagnosticEvents = 200;
  static constexpr std::size_t maxMeetingAXCaptionBlocks = 1000;

  std::optional<std::string> asrLanguage;
  std::optional<std::vector<std::string>> asrSecondaryLanguages;
  std::optional<std::vector<std::string>> asrHotwords;
  std::optional<std::vector<std::string>> trustedASRHotwords;
  std::optional<std::string> asrContextText;
  std::optional<std::string> asrPreviousText;
  std::optional<std::vector<std::string>> asrEngines;
  std::optional<std::vector<MemoryASRDebugTrace>> memoryInjectionTraces;
  std::optional<std::string> aiSystemPrompt;
  std::optional<std::string> aiUserPrompt;
  std::optional<std::string> aiPromptTemplate;
  std::optional<double> aiTemperature;
  std::optional<int64_t> aiMaxTokens;
  std::optional<std::string> aiRawModelOutput;
  std::optional<std::string> aiContextAppName;
  std::optional<std::string> aiContextAppBundle;
  std::optional<std::string> aiContextWindowTitle;
  std::optional<std::string> aiContextFocusedFieldText;
  std::optional<int64_t> aiContextCaretOffset;
  std::optional<std::string> aiContextSelectedText;
  std::optional<std::string> aiContextWindowBodyText;
  std::optional<std::string> aiContextClipboard;
  std::optional<std::string> aiContextDatetime;
  std::optional<std::string> aiMemoryContext;
  std::optional<bool> containsSensitiveContext;
  std::optional<std::string> privacyNotice;
  std::optional<std::string> appBundleId;
  std::optional<std::string> appName;
  std::optional<int32_t> appPid;
  std::optional<std::string> axRole;
  std::optional<std::string> axSubrole;
  std::optional<std::string> targetClass;  // the meeting capture writes "meetingProcess" or "meetingWindow"
  std::optional<std::string> caretFrame;
  std::optional<std::vector<MeetingAXCaptionBlockRecord>> meetingAXCaptionBlocks;
  std::optional<std::vector<SessionDiagnosticEventRecord>> diagnosticEvents;  // oldest first

  // Stores the fields, keeping the first maxMeetingAXCaptionBlocks caption blocks and the
  // last maxDiagnosticEvents events; empty lists stay empty lists.
  static DevContextRecord make(DevContextRecord fields);

  // Appends the event; the oldest events go once there are more than maxDiagnosticEvents.
  void appendDiagnosticEvent(SessionDiagnosticEventRecord event);
  // Replaces the caption blocks (none: absent), keeping the first
  // maxMeetingAXCaptionBlocks; true when the list was cut.
  bool setMeetingAXCaptionBlocks(std::vector<MeetingAXCaptionBlockRecord> blocks);

  bool operator==(const DevContextRecord& other) const;
};

// Keys equal the field names; each written only when present, absent when missing or
// null. Decoding applies no caps. The captured context texts, the prompts, the model
// output and the recognition context are screened with
// SensitiveTextDetector::looksHighRiskChunk; one that looks sensitive is not written.
void to_json(nlohmann::json& j, const DevContextRecord& r);
void from_json(const nlohmann::json& j, DevContextRecord& r);

}  // namespace parlix
