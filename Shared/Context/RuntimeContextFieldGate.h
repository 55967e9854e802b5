// Applies the memory privacy levels to the context captured from the focused
// application before any of it may reach a rewriting prompt.
#pragma once

#include <optional>
#include <string>

#include "Shared/Context/MemoryPreferences.h"

namespace parlix {

// Stateless; any thread. Keeps or drops whole fields, never alters their text.
struct RuntimeContextFieldGate {
  struct GatedFields {
    std::optional<std::string> windowTitle;
    std::optional<std::string> focusedFieldText;
    std::optional<std::string> textBeforeCaret;
    std::optional<std::string> textAfterCaret;
    std::optional<std::string> selectedText;
    std::optional<std::string> windowBodyText;
    std::optional<std::string> vibeSessionSummary;
    std::optional<std::string> clipboard;

    bool operator==(const GatedFields&) const = default;
  };

  // Level 2 off drops everything; otherwise the clipboard passes only with its opt-in.
  static GatedFields gate(const MemoryPrivacyPreferences& privacy, GatedFields fields);
};

}  // namespace parlix
