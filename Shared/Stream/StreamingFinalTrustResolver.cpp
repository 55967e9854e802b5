// Full-pass trust decisions and the trust kind table.
#include "Shared/Stream/StreamingFinalTrustResolver.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using K = SessionFinalTrustKind;

constexpr EnumTable<SessionFinalTrustKind, 6> kTrustKinds{{{
    {K::covered, "covered"},
    {K::precommitTrusted, "precommit_trusted"},
    {K::bestEffort, "best_effort"},
    {K::fullpassAuthoritative, "fullpass_authoritative"},
    {K::segmentedFullpassAuthoritative, "segmented_fullpass_authoritative"},
    {K::segmentedFullpassPartial, "segmented_fullpass_partial"},
}}};

StreamingFinalTrustResolver::Decision decision(std::string_view text, K trust, std::string_view reason,
                                               std::string_view path, std::string_view source) {
  return {std::string(text), trust, std::string(reason), std::string(path), std::string(source)};
}

}  // namespace

const std::array<SessionFinalTrustKind, 6>& SessionFinalTrustKinds::allCases() {
  static const std::array<SessionFinalTrustKind, 6> kAll = {
      K::covered, K::precommitTrusted, K::bestEffort, K::fullpassAuthoritative, K::segmentedFullpassAuthoritative,
      K::segmentedFullpassPartial};
  return kAll;
}

std::string_view SessionFinalTrustKinds::rawValue(SessionFinalTrustKind kind) { return kTrustKinds.raw(kind); }

std::optional<SessionFinalTrustKind> SessionFinalTrustKinds::fromRawValue(std::string_view raw) {
  return kTrustKinds.parse(raw);
}

void to_json(nlohmann::json& j, SessionFinalTrustKind kind) { j = SessionFinalTrustKinds::rawValue(kind); }

void from_json(const nlohmann::json& j, SessionFinalTrustKind& kind) {
  kind = rawValueFromJson(j, kTrustKinds, "SessionFinalTrustKind");
}

std::size_t StreamingFinalTrustResolver::coreLength(std::string_view text) {
  std::size_t count = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (!UnicodeText::isWhitespaceOrNewline(c) && !UnicodeText::isPunctuation(c)) ++count;
  }
  return count;
}

StreamingFinalTrustResolver::Decision StreamingFinalTrustResolver::resolveFullPassFinal(
    std::string_view onlineText, std::string_view fullPassText, std::string_view onlineFinalizePath,
    std::string_view onlineTruthSource, std::string_view fullPassFinalizePath, std::string_view fullPassTruthSource) {
  const auto online = UnicodeText::trimmingWhitespaceAndNewlines(onlineText);
  const auto fullPass = UnicodeText::trimmingWhitespaceAndNewlines(fullPassText);
  if (fullPass.empty()) {
    return decision(online, K::bestEffort, "fullpass_empty", onlineFinalizePath, onlineTruthSource);
  }
  const std::size_t onlineCore = coreLength(online);
  const std::size_t fullPassCore = coreLength(fullPass);
  if (onlineCore > 0 && fullPassCore < onlineCore * 9 / 10) {
    return decision(online, K::bestEffort, "fullpass_shorter_than_online", onlineFinalizePath, onlineTruthSource);
  }
  return decision(fullPass, K::fullpassAuthoritative, "fullpass_decode", fullPassFinalizePath, fullPassTruthSource);
}

StreamingFinalTrustResolver::Decision StreamingFinalTrustResolver::resolveTimedOutFullPass(
    std::string_view onlineText, std::string_view onlineFinalizePath, std::string_view onlineTruthSource) {
  return decision(UnicodeText::trimmingWhitespaceAndNewlines(onlineText), K::bestEffort, "fullpass_timeout",
                  onlineFinalizePath, onlineTruthSource);
}

}  // namespace parlix
