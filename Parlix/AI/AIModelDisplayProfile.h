// How the settings describe a language model: a one-line summary and a row of badges, the
// first of which tells its speed (measured here, estimated for this machine, or a
// published reference), and the tag a settings row draws for a badge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Parlix/Settings/AIProvider.h"
#include "Parlix/Settings/InterfaceLanguage.h"
#include "Shared/ASR/AppleSiliconChipCatalog.h"

namespace parlix {

// A value; any thread. Everything here is computed afresh from its inputs.
struct AIModelDisplayProfile {
  enum class BadgeTone { modality, performance, resource };
  // Raw values 1 (slowest) to 5 (fastest).
  enum class SpeedLevel { slowest = 1, slow = 2, medium = 3, fast = 4, fastest = 5 };

  struct Badge {
    std::string text;
    BadgeTone tone = BadgeTone::modality;
    std::optional<SpeedLevel> speedLevel;
    std::optional<std::string> localizationKey;
    std::vector<std::string> localizationArguments;
    std::optional<std::string> helpKey;
    std::vector<std::string> helpArguments;

    std::string displayText(InterfaceLanguage language) const;
    std::optional<std::string> helpText(InterfaceLanguage language) const;
    std::string accessibilityText(InterfaceLanguage language) const;
    bool operator==(const Badge&) const = default;
  };

  // A published decode speed and its label ("59–63", "450+").
  struct ReferenceSpeed {
    double tokensPerSecond = 0;
    std::string label;
    bool operator==(const ReferenceSpeed&) const = default;
  };

  std::string summary;  // a source-text key; empty: none shown
  std::vector<Badge> badges;

  // The profile of one model: summary, then speed badge (measured response time for cloud
  // providers, else measured decode speed, else the local estimate, else the reference),
  // memory badge of local models, and the family's modality badge.
  static AIModelDisplayProfile make(AIProvider provider, std::string_view modelID, const AppleChipInfo& chip,
                                    std::optional<double> measuredDecodeSpeed,
                                    std::optional<double> measuredResponseSeconds);

  static std::optional<SpeedLevel> speedLevel(int rawValue);
  static std::string_view title(SpeedLevel level);
  // Summary and modality badges of a model family (the lower-cased identifier).
  static std::pair<std::string, std::vector<Badge>> catalogProfile(std::string_view lowercasedModelID);
  static std::string localModelSummary(std::string_view name);
  static std::optional<Badge> measuredResponse(double seconds);
  static std::optional<Badge> speed(std::string_view helpFormat, double tokensPerSecond);
  static std::vector<Badge> memoryBadges(AIProvider provider, std::string_view modelID);
  static std::optional<ReferenceSpeed> referenceSpeed(AIProvider provider, std::string_view modelID);
  static std::optional<Badge> referenceSpeedBadge(AIProvider provider, std::string_view modelID);

  bool operator==(const AIModelDisplayProfile&) const = default;
};

// The tag a settings row draws for a badge. A value; any thread.
struct SettingsEngineRowTag {
  enum class Tint { secondary, red, yellow, blue, green };

  std::string text;
  std::optional<std::string> systemImage;
  Tint tint = Tint::secondary;
  bool showsBackground = true;
  std::optional<int> indicatorLevel;  // filled segments of five
  Tint indicatorTint = Tint::secondary;
  std::optional<std::string> accessibilityText;
  std::optional<std::string> help;

  static SettingsEngineRowTag make(const AIModelDisplayProfile::Badge& badge, InterfaceLanguage language);
  bool operator==(const SettingsEngineRowTag&) const = default;
};

}  // namespace parlix
