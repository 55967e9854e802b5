// Labels and derived values of the coordinator's published states.
#include "Parlix/Session/RecordingState.h"

#include <algorithm>

namespace parlix {

namespace {

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::string RecordingState::label() const {
  switch (kind_) {
    case Kind::idle: return "idle";
    case Kind::checkingASR: return "checkingASR";
    case Kind::recording: return "recording";
    case Kind::processing: return "processing";
    case Kind::injecting: return "injecting";
    case Kind::error: return "error(" + error_->title + ")";
  }
  return {};
}

std::string_view AIEnhancementUIState::phaseLabel() const {
  switch (value.index()) {
    case 1: return "enhancing";
    case 2: return "finalizing";
    case 3: return "fallback";
    case 4: return "manual_action";
    default: return "idle";
  }
}

std::optional<AIEnhancementUIState::Date> AIEnhancementUIState::startedAt() const {
  if (const auto* e = std::get_if<Enhancing>(&value)) return e->startedAt;
  if (const auto* f = std::get_if<Finalizing>(&value)) return f->startedAt;
  return std::nullopt;
}

std::optional<std::string> AIEnhancementUIState::previewText() const {
  const std::string* text = nullptr;
  if (const auto* e = std::get_if<Enhancing>(&value)) text = &e->draft;
  if (const auto* f = std::get_if<Finalizing>(&value)) text = &f->finalPreview;
  if (const auto* m = std::get_if<ManualAction>(&value)) text = &m->finalPreview;
  if (!text || isBlank(*text)) return std::nullopt;
  return *text;
}

std::optional<AppDisplayText> AIEnhancementUIState::statusText() const {
  if (const auto* f = std::get_if<Fallback>(&value)) {
    return f->reason ? *f->reason : AppDisplayText::localized("AI 增强失败，已使用原始识别");
  }
  if (const auto* m = std::get_if<ManualAction>(&value)) {
    return m->reason ? *m->reason : AppDisplayText::localized("请手动确认/复制增强结果");
  }
  return std::nullopt;
}

}  // namespace parlix
