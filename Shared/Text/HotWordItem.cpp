// Hot-word items: construction with clamped scores, case-insensitive identity, JSON form.
#include "Shared/Text/HotWordItem.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

// 2001-01-01 00:00:00 UTC, the reference date of stored absolute times.
constexpr std::chrono::seconds kReferenceDateSinceEpoch{978307200};

double clampedScore(double score) {
  if (std::isnan(score) || score < 0) return 0;
  return score > 1 ? 1 : score;
}

double secondsSinceReferenceDate(HotWordItem::Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch() - kReferenceDateSinceEpoch).count();
}

HotWordItem::Clock::time_point dateFromReferenceSeconds(double seconds) {
  return HotWordItem::Clock::time_point(kReferenceDateSinceEpoch) +
         std::chrono::duration_cast<HotWordItem::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string HotWordSource::displayName() const { return filename_ ? *filename_ : std::string("手动输入"); }

HotWordItem::HotWordItem(Uuid id, std::string text, double score, HotWordSource source, Clock::time_point createdAt)
    : HotWordItem(Unclamped{}, id, std::move(text), clampedScore(score), std::move(source), createdAt) {}

HotWordItem::HotWordItem(Unclamped, Uuid id, std::string text, double score, HotWordSource source,
                         Clock::time_point createdAt)
    : id_(id), text_(std::move(text)), score_(score), source_(std::move(source)), createdAt_(createdAt) {}

HotWordItem HotWordItem::namedEntity(std::string text, std::string filename) {
  return HotWordItem(Uuid::random(), std::move(text), 1.0, HotWordSource::document(std::move(filename)), Clock::now());
}

HotWordItem HotWordItem::frequentWord(std::string text, std::string filename) {
  return HotWordItem(Uuid::random(), std::move(text), 0.7, HotWordSource::document(std::move(filename)), Clock::now());
}

HotWordItem HotWordItem::manual(std::string text) {
  return HotWordItem(Uuid::random(), std::move(text), 0.5, HotWordSource::manual(), Clock::now());
}

bool HotWordItem::operator==(const HotWordItem& other) const {
  return UnicodeText::caseInsensitiveKey(text_) == UnicodeText::caseInsensitiveKey(other.text_);
}

nlohmann::json HotWordItem::toJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = id_;
  j["text"] = text_;
  j["score"] = score_;
  j["source"] = source_;
  j["created_at"] = secondsSinceReferenceDate(createdAt_);
  return j;
}

HotWordItem HotWordItem::fromJson(const nlohmann::json& j) {
  const auto id = requiredField<Uuid>(j, "id");
  auto text = requiredField<std::string>(j, "text");
  const auto score = requiredField<double>(j, "score");
  auto source = requiredField<HotWordSource>(j, "source");
  if (!j.contains("created_at")) throw SharedError::decodingFailed("missing key \"created_at\"");
  const auto& date = j.at("created_at");
  Clock::time_point createdAt;
  if (date.is_number()) {
    createdAt = dateFromReferenceSeconds(date.get<double>());
  } else {
    createdAt = CodableHelpers::dateFromJson(date);
  }
  return HotWordItem(Unclamped{}, id, std::move(text), score, std::move(source), createdAt);
}

void to_json(nlohmann::json& j, const HotWordSource& source) {
  j = nlohmann::json::object();
  if (source.isDocument()) {
    j["type"] = "document";
    j["filename"] = *source.filename();
  } else {
    j["type"] = "manual";
  }
}

void from_json(const nlohmann::json& j, HotWordSource& source) {
  const auto type = requiredField<std::string>(j, "type");
  source = type == "document" ? HotWordSource::document(requiredField<std::string>(j, "filename"))
                              : HotWordSource::manual();
}

}  // namespace parlix

void nlohmann::adl_serializer<parlix::HotWordItem>::to_json(nlohmann::json& j, const parlix::HotWordItem& item) {
  j = item.toJson();
}

std::size_t std::hash<parlix::HotWordSource>::operator()(const parlix::HotWordSource& source) const noexcept {
  std::size_t h = std::hash<int>()(source.isDocument() ? 0 : 1);
  if (source.filename()) h ^= std::hash<std::string>()(*source.filename()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::size_t std::hash<parlix::HotWordItem>::operator()(const parlix::HotWordItem& item) const noexcept {
  return std::hash<std::string>()(parlix::UnicodeText::caseInsensitiveKey(item.text()));
}
