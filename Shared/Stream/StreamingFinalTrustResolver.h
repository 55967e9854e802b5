// Decides whether a session's streamed (online) text or its full-pass decode is trusted as
// the final text, and labels the decision.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class SessionFinalTrustKind {
  covered,
  precommitTrusted,
  bestEffort,
  fullpassAuthoritative,
  segmentedFullpassAuthoritative,
  segmentedFullpassPartial,
};

struct SessionFinalTrustKinds {
  static const std::array<SessionFinalTrustKind, 6>& allCases();
  static std::string_view rawValue(SessionFinalTrustKind kind);  // "precommit_trusted"...
  // Exact raw value; nullopt for any other text.
  static std::optional<SessionFinalTrustKind> fromRawValue(std::string_view raw);
};

void to_json(nlohmann::json& j, SessionFinalTrustKind kind);
void from_json(const nlohmann::json& j, SessionFinalTrustKind& kind);

// Stateless; any thread.
struct StreamingFinalTrustResolver {
  struct Decision {
    std::string text;
    SessionFinalTrustKind trust = SessionFinalTrustKind::bestEffort;
    std::string trustReason;
    std::string finalizePath;  // the calling engine's label of the chosen text, passed through
    std::string truthSource;
    bool operator==(const Decision&) const = default;
  };

  // Both texts trimmed. An empty full pass keeps the online text ("fullpass_empty"). The
  // full pass wins ("fullpass_decode") unless its core length (scalars that are neither
  // blank nor punctuation) is below 9/10 of the online one, integer division
  // ("fullpass_shorter_than_online"); an online text without core always loses.
  static Decision resolveFullPassFinal(std::string_view onlineText, std::string_view fullPassText,
                                       std::string_view onlineFinalizePath, std::string_view onlineTruthSource,
                                       std::string_view fullPassFinalizePath, std::string_view fullPassTruthSource);
  // The trimmed online text, best effort, "fullpass_timeout".
  static Decision resolveTimedOutFullPass(std::string_view onlineText, std::string_view onlineFinalizePath,
                                          std::string_view onlineTruthSource);

  static std::size_t coreLength(std::string_view text);
};

}  // namespace parlix
