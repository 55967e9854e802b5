// Caps, event window, sensitive-text screening and JSON of the developer record.
#include "Shared/Records/DevContextRecord.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/SensitiveTextDetector.h"

namespace parlix {
namespace {

using record_equality::fieldEquals;

// Texts captured from the user's screen, clipboard or memory, or built from them.
void putScreened(nlohmann::json& j, const char* key, const std::optional<std::string>& text) {
  if (text && !SensitiveTextDetector::looksHighRiskChunk(*text)) j[key] = *text;
}

}  // namespace

SessionDiagnosticEventRecord SessionDiagnosticEventRecord::make(
    std::string phase, Date timestamp, std::string message, std::optional<std::map<std::string, std::string>> fields) {
  if (fields && fields->empty()) fields.reset();
  return {std::move(phase), timestamp, std::move(message), std::move(fields)};
}

bool SessionDiagnosticEventRecord::operator==(const SessionDiagnosticEventRecord& o) const {
  return fieldEquals(phase, o.phase) && timestamp == o.timestamp && fieldEquals(message, o.message) &&
         fieldEquals(fields, o.fields);
}

void to_json(nlohmann::json& j, const SessionDiagnosticEventRecord& e) {
  j = {{"phase", e.phase}, {"timestamp", dateToJson(e.timestamp)}, {"message", e.message}};
  putOptional(j, "fields", e.fields);
}

void from_json(const nlohmann::json& j, SessionDiagnosticEventRecord& e) {
  e.phase = requiredField<std::string>(j, "phase");
  e.timestamp = requiredDate(j, "timestamp");
  e.message = requiredField<std::string>(j, "message");
  e.fields = optionalField<std::map<std::string, std::string>>(j, "fields");
}

DevContextRecord DevContextRecord::make(DevContextRecord fields) {
  if (auto& blocks = fields.meetingAXCaptionBlocks; blocks && blocks->size() > maxMeetingAXCaptionBlocks) {
    blocks->resize(maxMeetingAXCaptionBlocks);
  }
  if (auto& events = fields.diagnosticEvents; events && events->size() > maxDiagnosticEvents) {
    events->erase(events->begin(), events->end() - static_cast<std::ptrdiff_t>(maxDiagnosticEvents));
  }
  return fields;
}

void DevContextRecord::appendDiagnosticEvent(SessionDiagnosticEventRecord event) {
  auto& events = diagnosticEvents ? *diagnosticEvents : diagnosticEvents.emplace();
  events.push_back(std::move(event));
  if (events.size() > maxDiagnosticEvents) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(maxDiagnosticEvents));
  }
}

bool DevContextRecord::setMeetingAXCaptionBlocks(std::vector<MeetingAXCaptionBlockRecord> blocks) {
  if (blocks.empty()) {
    meetingAXCaptionBlocks.reset();
    return false;
  }
  const bool cut = blocks.size() > maxMeetingAXCaptionBlocks;
  if (cut) blocks.resize(maxMeetingAXCaptionBlocks);
  meetingAXCaptionBlocks = std::move(blocks);
  return cut;
}

bool DevContextRecord::operator==(const DevContextRecord& o) const {
  return fieldEquals(asrLanguage, o.asrLanguage) && fieldEquals(asrSecondaryLanguages, o.asrSecondaryLanguages) &&
         fieldEquals(asrHotwords, o.asrHotwords) && fieldEquals(trustedASRHotwords, o.trustedASRHotwords) &&
         fieldEquals(asrContextText, o.asrContextText) && fieldEquals(asrPreviousText, o.asrPreviousText) &&
         fieldEquals(asrEngines, o.asrEngines) && fieldEquals(memoryInjectionTraces, o.memoryInjectionTraces) &&
         fieldEquals(aiSystemPrompt, o.aiSystemPrompt) && fieldEquals(aiUserPrompt, o.aiUserPrompt) &&
         fieldEquals(aiPromptTemplate, o.aiPromptTemplate) && aiTemperature == o.aiTemperature &&
         aiMaxTokens == o.aiMaxTokens && fieldEquals(aiRawModelOutput, o.aiRawModelOutput) &&
         fieldEquals(aiContextAppName, o.aiContextAppName) && fieldEquals(aiContextAppBundle, o.aiContextAppBundle) &&
         fieldEquals(aiContextWindowTitle, o.aiContextWindowTitle) &&
         fieldEquals(aiContextFocusedFieldText, o.aiContextFocusedFieldText) &&
         aiContextCaretOffset == o.aiContextCaretOffset && fieldEquals(aiContextSelectedText, o.aiContextSelectedText) &&
         fieldEquals(aiContextWindowBodyText, o.aiContextWindowBodyText) &&
         fieldEquals(aiContextClipboard, o.aiContextClipboard) && fieldEquals(aiContextDatetime, o.aiContextDatetime) &&
         fieldEquals(aiMemoryContext, o.aiMemoryContext) && containsSensitiveContext == o.containsSensitiveContext &&
         fieldEquals(privacyNotice, o.privacyNotice) && fieldEquals(appBundleId, o.appBundleId) &&
         fieldEquals(appName, o.appName) && appPid == o.appPid && fieldEquals(axRole, o.axRole) &&
         fieldEquals(axSubrole, o.axSubrole) && fieldEquals(targetClass, o.targetClass) &&
         fieldEquals(caretFrame, o.caretFrame) && fieldEquals(meetingAXCaptionBlocks, o.meetingAXCaptionBlocks) &&
         fieldEquals(diagnosticEvents, o.diagnosticEvents);
}

void to_json(nlohmann::json& j, const DevContextRecord& r) {
  j = nlohmann::json::object();
  putOptional(j, "asrLanguage", r.asrLanguage);
  putOptional(j, "asrSecondaryLanguages", r.asrSecondaryLanguages);
  putOptional(j, "asrHotwords", r.asrHotwords);
  putOptional(j, "trustedASRHotwords", r.trustedASRHotwords);
  putScreened(j, "asrContextText", r.asrContextText);
  putScreened(j, "asrPreviousText", r.asrPreviousText);
  putOptional(j, "asrEngines", r.asrEngines);
  putOptional(j, "memoryInjectionTraces", r.memoryInjectionTraces);
  putScreened(j, "aiSystemPrompt", r.aiSystemPrompt);
  putScreened(j, "aiUserPrompt", r.aiUserPrompt);
  putOptional(j, "aiPromptTemplate", r.aiPromptTemplate);
  putFiniteOptional(j, "aiTemperature", r.aiTemperature);
  putOptional(j, "aiMaxTokens", r.aiMaxTokens);
  putScreened(j, "aiRawModelOutput", r.aiRawModelOutput);
  putOptional(j, "aiContextAppName", r.aiContextAppName);
  putOptional(j, "aiContextAppBundle", r.aiContextAppBundle);
  putScreened(j, "aiContextWindowTitle", r.aiContextWindowTitle);
  putScreened(j, "aiContextFocusedFieldText", r.aiContextFocusedFieldText);
  putOptional(j, "aiContextCaretOffset", r.aiContextCaretOffset);
  putScreened(j, "aiContextSelectedText", r.aiContextSelectedText);
  putScreened(j, "aiContextWindowBodyText", r.aiContextWindowBodyText);
  putScreened(j, "aiContextClipboard", r.aiContextClipboard);
  putOptional(j, "aiContextDatetime", r.aiContextDatetime);
  putScreened(j, "aiMemoryContext", r.aiMemoryContext);
  putOptional(j, "containsSensitiveContext", r.containsSensitiveContext);
  putOptional(j, "privacyNotice", r.privacyNotice);
  putOptional(j, "appBundleId", r.appBundleId);
  putOptional(j, "appName", r.appName);
  putOptional(j, "appPid", r.appPid);
  putOptional(j, "axRole", r.axRole);
  putOptional(j, "axSubrole", r.axSubrole);
  putOptional(j, "targetClass", r.targetClass);
  putOptional(j, "caretFrame", r.caretFrame);
  putOptional(j, "meetingAXCaptionBlocks", r.meetingAXCaptionBlocks);
  putOptional(j, "diagnosticEvents", r.diagnosticEvents);
}

void from_json(const nlohmann::json& j, DevContextRecord& r) {
  r.asrLanguage = optionalField<std::string>(j, "asrLanguage");
  r.asrSecondaryLanguages = optionalField<std::vector<std::string>>(j, "asrSecondaryLanguages");
  r.asrHotwords = optionalField<std::vector<std::string>>(j, "asrHotwords");
  r.trustedASRHotwords = optionalField<std::vector<std::string>>(j, "trustedASRHotwords");
  r.asrContextText = optionalField<std::string>(j, "asrContextText");
  r.asrPreviousText = optionalField<std::string>(j, "asrPreviousText");
  r.asrEngines = optionalField<std::vector<std::string>>(j, "asrEngines");
  r.memoryInjectionTraces = optionalField<std::vector<MemoryASRDebugTrace>>(j, "memoryInjectionTraces");
  r.aiSystemPrompt = optionalField<std::string>(j, "aiSystemPrompt");
  r.aiUserPrompt = optionalField<std::string>(j, "aiUserPrompt");
  r.aiPromptTemplate = optionalField<std::string>(j, "aiPromptTemplate");
  r.aiTemperature = optionalField<double>(j, "aiTemperature");
  r.aiMaxTokens = optionalField<int64_t>(j, "aiMaxTokens");
  r.aiRawModelOutput = optionalField<std::string>(j, "aiRawModelOutput");
  r.aiContextAppName = optionalField<std::string>(j, "aiContextAppName");
  r.aiContextAppBundle = optionalField<std::string>(j, "aiContextAppBundle");
  r.aiContextWindowTitle = optionalField<std::string>(j, "aiContextWindowTitle");
  r.aiContextFocusedFieldText = optionalField<std::string>(j, "aiContextFocusedFieldText");
  r.aiContextCaretOffset = optionalField<int64_t>(j, "aiContextCaretOffset");
  r.aiContextSelectedText = optionalField<std::string>(j, "aiContextSelectedText");
  r.aiContextWindowBodyText = optionalField<std::string>(j, "aiContextWindowBodyText");
  r.aiContextClipboard = optionalField<std::string>(j, "aiContextClipboard");
  r.aiContextDatetime = optionalField<std::string>(j, "aiContextDatetime");
  r.aiMemoryContext = optionalField<std::string>(j, "aiMemoryContext");
  r.containsSensitiveContext = optionalField<bool>(j, "containsSensitiveContext");
  r.privacyNotice = optionalField<std::string>(j, "privacyNotice");
  r.appBundleId = optionalField<std::string>(j, "appBundleId");
  r.appName = optionalField<std::string>(j, "appName");
  r.appPid = optionalField<int32_t>(j, "appPid");
  r.axRole = optionalField<std::string>(j, "axRole");
  r.axSubrole = optionalField<std::string>(j, "axSubrole");
  r.targetClass = optionalField<std::string>(j, "targetClass");
  r.caretFrame = optionalField<std::string>(j, "caretFrame");
  r.meetingAXCaptionBlocks = optionalField<std::vector<MeetingAXCaptionBlockRecord>>(j, "meetingAXCaptionBlocks");
  r.diagnosticEvents = optionalField<std::vector<SessionDiagnosticEventRecord>>(j, "diagnosticEvents");
}

}  // namespace parlix
