// Stored record JSON with exact dates kept by coding path, revisions, staleness rules.
#include "Parlix/SessionStorage/StoredRecordCoding.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Records/RecordCoding.h"

namespace parlix {
namespace {

using json = nlohmann::json;
constexpr char kPathSeparator = '\x1f';

std::string childPath(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + kPathSeparator + key;
}

// Walks the whole-second and the numeric encodings of one record side by side: a text
// in the first where the second holds a number is a date.
void collectDates(const json& text, const json& numbers, const std::string& path, PreciseDates& out) {
  if (text.is_string() && numbers.is_number_integer()) {
    out[path] = Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(numbers.get<int64_t>())));
  } else if (text.is_object() && numbers.is_object()) {
    for (auto it = text.begin(); it != text.end(); ++it) {
      const auto other = numbers.find(it.key());
      if (other != numbers.end()) collectDates(*it, *other, childPath(path, it.key()), out);
    }
  } else if (text.is_array() && numbers.is_array() && text.size() == numbers.size()) {
    for (std::size_t i = 0; i < text.size(); ++i) collectDates(text[i], numbers[i], childPath(path, std::to_string(i)), out);
  }
}

json* nodeAt(json& root, const std::string& path) {
  json* node = &root;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find(kPathSeparator, start);
    const std::string key = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (node->is_object()) {
      const auto it = node->find(key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      std::size_t index = 0;
      const auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      if (ec != std::errc() || p != key.data() + key.size() || index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return node;
}

std::optional<std::string> metadataValue(const SessionRecord& record, std::string_view key) {
  const auto& metadata = record.metadata();
  if (!metadata) return std::nullopt;
  const auto it = metadata->find(std::string(key));
  if (it == metadata->end()) return std::nullopt;
  return it->second;
}

}  // namespace

EncodedRecord encodeRecordJSON(const SessionRecord& record) {
  const json text = record;
  json numbers;
  {
    DateCodingScope scope(DateCoding::nanosecondsSince1970);
    numbers = record;
  }
  EncodedRecord out;
  collectDates(text, numbers, "", out.dates);
  out.json = text.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

SessionRecord decodeRecordJSON(std::string_view text, const PreciseDates* precise) {
  json parsed = json::parse(text);
  if (precise && !precise->empty()) {
    json exact = parsed;
    bool complete = true;
    for (const auto& [path, date] : *precise) {
      json* node = nodeAt(exact, path);
      if (!node || !node->is_string()) {
        complete = false;
        break;
      }
      *node = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count());
    }
    if (complete) {
      try {
        DateCodingScope scope(DateCoding::nanosecondsSince1970);
        return exact.get<SessionRecord>();
      } catch (const std::exception&) {
        // A date the map does not know is still text: read every date from the text.
      }
    }
  }
  return parsed.get<SessionRecord>();
}

std::optional<uint64_t> storageRevision(const SessionRecord& record) {
  auto value = metadataValue(record, kStorageRevisionKey);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t revision = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), revision);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return revision;
}

std::optional<double> liveSnapshotTimestamp(const SessionRecord& record) {
  auto value = metadataValue(record, kLiveSnapshotUpdatedAtKey);
  if (!value || value->empty() || std::isspace(static_cast<unsigned char>(value->front())) ||
      std::isspace(static_cast<unsigned char>(value->back()))) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double seconds = std::strtod(value->c_str(), &end);
  if (end != value->c_str() + value->size() || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

bool isFinishedRecord(const SessionRecord& record) {
  return record.injectionStatus() != SessionRecord::InjectionStatus::notAttempted || record.endTime().has_value();
}

bool shouldReplaceStoredRecord(const SessionRecord& existing, const SessionRecord& incoming) {
  const bool existingFinished = isFinishedRecord(existing);
  const bool incomingFinished = isFinishedRecord(incoming);
  if (existingFinished != incomingFinished) return incomingFinished;
  const auto existingRevision = storageRevision(existing);
  const auto incomingRevision = storageRevision(incoming);
  if (existingRevision && incomingRevision) return *incomingRevision >= *existingRevision;
  const auto existingLive = liveSnapshotTimestamp(existing);
  const auto incomingLive = liveSnapshotTimestamp(incoming);
  return !(existingLive && incomingLive && *incomingLive < *existingLive);
}

bool isNewerLiveSnapshot(const SessionRecord& live, const SessionRecord& stored) {
  if (isFinishedRecord(stored)) return false;
  const auto storedRevision = storageRevision(stored);
  const auto liveRevision = storageRevision(live);
  if (storedRevision && liveRevision && *storedRevision != *liveRevision) return *storedRevision < *liveRevision;
  const auto storedLive = liveSnapshotTimestamp(stored);
  if (!storedLive) return true;
  const auto liveLive = liveSnapshotTimestamp(live);
  return liveLive && *storedLive < *liveLive;
}

std::string storageStamp(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace parlix
