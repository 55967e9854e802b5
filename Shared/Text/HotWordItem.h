// A word or phrase proposed as vocabulary, with its weight and where it came from.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"

namespace parlix {

// Where a hot word came from: a document (by file name) or manual entry. A value type.
class HotWordSource {
 public:
  HotWordSource() = default;  // manual entry
  static HotWordSource document(std::string filename) { return HotWordSource(std::move(filename)); }
  static HotWordSource manual() { return HotWordSource(std::nullopt); }

  bool isDocument() const { return filename_.has_value(); }
  bool isManual() const { return !filename_.has_value(); }
  // The file name for a document, nullopt for manual entry.
  const std::optional<std::string>& filename() const { return filename_; }
  // The file name itself, or "手动输入".
  std::string displayName() const;

  // Same case and, for documents, exactly the same file name.
  bool operator==(const HotWordSource&) const = default;

 private:
  explicit HotWordSource(std::optional<std::string> filename) : filename_(std::move(filename)) {}
  std::optional<std::string> filename_;  // present exactly for documents
};

// One vocabulary candidate. Immutable after construction; a value type.
// Equal (and hashed alike) when the texts are equal ignoring letter case, whatever the
// other fields: a set holds at most one item per text.
class HotWordItem {
 public:
  using Clock = std::chrono::system_clock;

  // Clamps the score into 0…1; a score that is not a number becomes 0.
  HotWordItem(Uuid id, std::string text, double score, HotWordSource source, Clock::time_point createdAt);

  // Fresh id and the current time; score 1.0, 0.7 and 0.5 respectively.
  static HotWordItem namedEntity(std::string text, std::string filename);
  static HotWordItem frequentWord(std::string text, std::string filename);
  static HotWordItem manual(std::string text);

  const Uuid& id() const { return id_; }
  const std::string& text() const { return text_; }
  double score() const { return score_; }
  const HotWordSource& source() const { return source_; }
  Clock::time_point createdAt() const { return createdAt_; }

  bool operator==(const HotWordItem& other) const;

  // JSON: {"id","text","score","source","created_at"}; created_at is seconds since
  // 2001-01-01 00:00:00 UTC (an ISO 8601 text is read as well). A decoded score is kept
  // as written, unclamped. Decoding failures throw SharedError::decodingFailed.
  nlohmann::json toJson() const;
  static HotWordItem fromJson(const nlohmann::json& j);

 private:
  struct Unclamped {};
  HotWordItem(Unclamped, Uuid id, std::string text, double score, HotWordSource source, Clock::time_point createdAt);

  Uuid id_;
  std::string text_;
  double score_ = 0;
  HotWordSource source_;
  Clock::time_point createdAt_;
};

// {"type":"document","filename":…} or {"type":"manual"}. Any "type" other than
// "document" reads as manual; a missing "type", or a document without "filename", fails.
void to_json(nlohmann::json& j, const HotWordSource& source);
void from_json(const nlohmann::json& j, HotWordSource& source);

}  // namespace parlix

// Lets nlohmann::json read and write items, which have no empty state.
template <>
struct nlohmann::adl_serializer<parlix::HotWordItem> {
  static parlix::HotWordItem from_json(const nlohmann::json& j) { return parlix::HotWordItem::fromJson(j); }
  static void to_json(nlohmann::json& j, const parlix::HotWordItem& item);
};

template <>
struct std::hash<parlix::HotWordSource> {
  std::size_t operator()(const parlix::HotWordSource& source) const noexcept;
};

template <>
struct std::hash<parlix::HotWordItem> {
  std::size_t operator()(const parlix::HotWordItem& item) const noexcept;
};
