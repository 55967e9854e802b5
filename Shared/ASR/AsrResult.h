// The recognition result that leaves the speech service: every recognition reply is a JSON
// array of these.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>


namespace parlix {

// A plain value; JSON with snake_case keys, absent optionals omitted.
struct AsrResult {
  using Metadata = std::map<std::string, std::string>;

  static constexpr std::string_view speakerMetadataKey = "speaker";
  static constexpr std::string_view speakerRunsMetadataKey = "speaker_runs";

  std::string streamId{};
  std::string text{};
  std::optional<bool> isPartial{};
  std::optional<std::string> engineType{};  // an engine identifier
  std::optional<double> confidence{};
  std::optional<int64_t> tMs{};
  std::optional<int64_t> durationMs{};
  std::optional<Metadata> metadata{};
  std::optional<std::string> utteranceId{};
  std::optional<bool> isUtteranceFinal{};

  bool operator==(const AsrResult&) const = default;

  AsrResult withText(std::string newText) const;
  // New entries replace existing ones under the same key; an empty map changes nothing
  // (a result without metadata keeps none).
  AsrResult mergingMetadata(const Metadata& entries) const;

  // The value under "speaker", even when empty; nullopt without one.
  std::optional<std::string> speakerLabel() const;

  // The speaker runs under "speaker_runs" (a JSON array of meeting utterances). Any
  // decoding failure gives nullopt. Run is MeetingUtterance: the session records build
  // on this library, not the other way round, so these are templates whose one
  // specialisation is declared and defined beside MeetingUtterance (Shared/Records).
  template <class Run>
  std::optional<std::vector<Run>> speakerRuns() const;

  // The text to store under "speaker_runs"; nullopt for an empty list (so callers leave
  // the key out) or when encoding fails.
  template <class Run>
  static std::optional<std::string> encodeSpeakerRuns(const std::vector<Run>& runs);
};

void to_json(nlohmann::json& j, const AsrResult& result);
void from_json(const nlohmann::json& j, AsrResult& result);

}  // namespace parlix
