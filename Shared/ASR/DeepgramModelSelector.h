// Deepgram's language value, language detection and model (Flux or Nova) for a list of
// languages the user wants recognised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread. The language sets are built once, on first use.
struct DeepgramModelSelector {
  static constexpr std::string_view defaultPrimaryLanguage = "zh-CN";
  static constexpr std::string_view nova3Model = "nova-3";
  static constexpr std::string_view nova2Model = "nova-2";
  static constexpr std::string_view fluxGeneralMultiModel = "flux-general-multi";
  static constexpr std::string_view fluxGeneralEnglishModel = "flux-general-en";
  static constexpr std::string_view multiLanguage = "multi";

  // The language decisions for one request.
  struct RequestPlan {
    bool hasExplicitLanguageInput = false;
    std::vector<std::string> requestedLanguages;
    std::vector<std::string> supportedRequestedLanguages;
    std::vector<std::string> unsupportedRequestedLanguages;
    std::string requestLanguage;
    std::vector<std::string> detectionCandidates;
    bool usesLanguageDetection = false;
    std::vector<std::string> modelSelectionLanguages;

    // Explicit languages none of which the Nova path serves (and not multilingual).
    bool requiresLegacyModelFallback() const;
    // nullopt when Deepgram detects the language, else the request language.
    std::optional<std::string> batchLanguage() const;
    bool operator==(const RequestPlan&) const = default;
  };

  // Trimmed, "_" → "-", canonical case (zh-Hans-CN, en-US), repeats removed.
  static std::vector<std::string> normalizedLanguages(const std::vector<std::string>& languages);
  static std::string canonicalLanguageCode(std::string_view code);

  static RequestPlan requestPlan(const std::vector<std::string>& languages, bool forceMulti);
  static std::string normalizedRequestLanguage(const std::optional<std::string>& primaryLanguage);
  static std::vector<std::string> normalizedDetectionLanguageCandidates(const std::vector<std::string>& languages);
  static std::string modelSelectionLanguageHint(const RequestPlan& plan);

  // The automatic choice: "flux-general-multi" when every language is one Flux serves,
  // otherwise the Nova choice ("nova-3", or "nova-2" for languages Nova 3 lacks).
  static std::string autoSelectedModel(const std::vector<std::string>& userLanguages);
  static std::string autoSelectedNovaModel(const std::vector<std::string>& userLanguages);

  static std::string selectModel(const std::optional<std::string>& explicitModel,
                                 const std::vector<std::string>& languages, bool forceMulti);
  // Never a Flux model: "nova-3", "nova-2" or the caller's own non-Flux id.
  static std::string selectNovaModel(const std::optional<std::string>& explicitModel,
                                     const std::vector<std::string>& languages, bool forceMulti);
  static std::string selectModel(const std::optional<std::string>& explicitModel,
                                 const std::optional<std::string>& language);
  static std::string selectNovaModel(const std::optional<std::string>& explicitModel,
                                     const std::optional<std::string>& language);

  static bool isFluxModel(std::string_view modelId);
  // Base languages of the list that Flux serves, "multi" skipped; may be empty.
  static std::vector<std::string> fluxLanguageHints(const std::vector<std::string>& languages);
};

}  // namespace parlix
