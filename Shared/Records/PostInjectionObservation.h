// What the target field showed some time after a session's text was written into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/DiffRun.h"

namespace parlix {

// A value; any thread. Built by the post-injection observer; stored inside the session.
struct PostInjectionObservation {
  enum class Mode { full, fragment };
  enum class Status { edited, unchanged, unavailable, overwritten };

  Mode mode = Mode::full;
  Status status = Status::unavailable;
  std::string injectedText;
  std::string expectedText;
  std::optional<std::string> observedText;
  std::vector<DiffRun> diffRuns;  // from expectedText to observedText
  std::optional<double> observedAtEpoch;  // seconds since 1970-01-01 00:00 UTC
  std::optional<int64_t> elapsedMs;
  std::optional<std::string> targetBundleIdentifier;
  std::optional<std::string> entityKey;

  bool operator==(const PostInjectionObservation& other) const;

  // CR LF and lone CR become LF, then trailing LFs are removed; nothing else changes.
  static std::string normalizedTextForPostInjectionDiff(std::string_view text);
  // True when a Lark or Feishu field begins with a line naming the recipient, which does
  // not count as an edit.
  static bool isRecipientPlaceholderObservation(std::string_view observedText,
                                                const std::optional<std::string>& targetBundleIdentifier);
  // The diff of the normalised texts, or nullopt when nothing the user did changed the text.
  static std::optional<std::vector<DiffRun>> substantiveDiffRuns(
      std::string_view expectedText, std::string_view observedText,
      const std::optional<std::string>& targetBundleIdentifier);
};

inline constexpr EnumTable<PostInjectionObservation::Mode, 2> kPostInjectionModeTable{{{
    {PostInjectionObservation::Mode::full, "full"},
    {PostInjectionObservation::Mode::fragment, "fragment"},
}}};

inline constexpr EnumTable<PostInjectionObservation::Status, 4> kPostInjectionStatusTable{{{
    {PostInjectionObservation::Status::edited, "edited"},
    {PostInjectionObservation::Status::unchanged, "unchanged"},
    {PostInjectionObservation::Status::unavailable, "unavailable"},
    {PostInjectionObservation::Status::overwritten, "overwritten"},
}}};

// "mode", "status", "injectedText", "expectedText", "diffRuns" always written and required;
// the other five written when present (and finite), absent when missing or null.
void to_json(nlohmann::json& j, const PostInjectionObservation& o);
void from_json(const nlohmann::json& j, PostInjectionObservation& o);

}  // namespace parlix
