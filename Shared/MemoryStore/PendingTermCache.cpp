// The pending-term evidence cache: load, save, capture, prune.
#include "Shared/MemoryStore/PendingTermCache.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/TermVetting/TermVettingScope.h"
#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/TermVerdictIndex.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/MemoryTermSanitizer.h"

namespace parlix {
namespace {

bool isClosed(EntryState state) {
  return state == EntryState::deleted || state == EntryState::disabled || state == EntryState::suppressed;
}

Date latestActivity(const PendingTermCache::Record& r) {
  const Date captured = r.capturedAt.value_or(distantPastDate());
  const Date judged = r.attempt ? r.attempt->judgedAt : distantPastDate();
  return std::max(captured, judged);
}

}  // namespace

void to_json(nlohmann::json& j, const PendingTermCache::Record& r) {
  j = nlohmann::json::object();
  putOptional(j, "excerpt", r.excerpt);
  putOptionalDate(j, "capturedAt", r.capturedAt);
  putOptional(j, "attempt", r.attempt);
}

void from_json(const nlohmann::json& j, PendingTermCache::Record& r) {
  r.excerpt = optionalField<std::string>(j, "excerpt");
  r.capturedAt = optionalDate(j, "capturedAt");
  r.attempt = optionalField<TermVerdictRecord>(j, "attempt");
}

PendingTermCache::Records PendingTermCache::load(StoreDb& db) {
  const auto stored = StoreSql::readMeta(db, metaKey);
  if (!stored) return {};
  DateCodingScope dates(DateCoding::secondsSince2001);
  try {
    const auto document = nlohmann::json::parse(*stored);
    return requiredField<Records>(document, "records");
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed("PendingTermCache: " + e.message());
  } catch (const std::exception& e) {
    throw SharedError::decodingFailed(std::string("PendingTermCache: ") + e.what());
  }
}

void PendingTermCache::save(const Records& records, StoreDb& db) {
  if (records.empty()) {
    StoreSql::deleteMeta(db, metaKey);
    return;
  }
  DateCodingScope dates(DateCoding::secondsSince2001);
  std::string text;
  try {
    text = nlohmann::json{{"records", records}}.dump();
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(std::string("PendingTermCache: ") + e.what());
  }
  db.cached(
        "INSERT INTO meta(key, value) VALUES(?, ?)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value")
      .bindAll({std::string(metaKey), text})
      .execute();
}

void PendingTermCache::capture(const std::map<std::string, std::string>& evidence, Date now, Records& records) {
  std::size_t taken = 0;
  for (const auto& [key, text] : evidence) {
    if (taken++ == captureLimit) break;
    const auto snippets = TermVettingScope::evidenceSnippets({key}, text);
    const auto snippet = snippets.find(MemoryEntityNormalizer::foldedKey(key));
    if (snippet == snippets.end()) continue;
    Record& record = records[key];
    if (record.excerpt == snippet->second) continue;
    record.excerpt = snippet->second;
    record.capturedAt = now;
  }
}

void PendingTermCache::prune(Records& records, StoreDb& db, Date now, const std::unordered_set<std::string>& removedKeys) {
  if (records.empty()) return;
  const Date cutoff = now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(retention));
  const auto entries = EntryRows::fetch(db, "SELECT * FROM entries");
  const auto index = TermVerdictIndex::load(db);
  std::unordered_set<std::string> closed(index.confirmedKeys().begin(), index.confirmedKeys().end());
  std::unordered_set<std::string> pending;
  for (const auto& entry : entries) {
    const std::string key = MemoryEntityNormalizer::foldedKey(entry.primaryText);
    if (isClosed(entry.state)) closed.insert(key);
    if (TermVettingScope::judgedStates().contains(entry.state) && TermVettingScope::isVettedSource(entry.source) &&
        !index.confirmedKeys().contains(key) &&
        (!index.judgedKeys().contains(key) || index.suspectKeys().contains(key) ||
         !MemoryTermSanitizer::automaticTerm(key))) {
      pending.insert(key);
    }
  }
  std::unordered_set<std::string> live = pending;
  const auto episodeKeys = EntityRows::episodeKeySnapshot(db);
  live.insert(episodeKeys.begin(), episodeKeys.end());

  for (auto it = records.begin(); it != records.end();) {
    const std::string& key = it->first;
    Record& record = it->second;
    if (closed.contains(key) || index.judgedKeys().contains(key)) {
      it = records.erase(it);
      continue;
    }
    if (!pending.contains(key) || record.capturedAt.value_or(distantPastDate()) <= cutoff) {
      record.excerpt.reset();
      record.capturedAt.reset();
    }
    if (!live.contains(key) &&
        (removedKeys.contains(key) || (record.attempt ? record.attempt->judgedAt : distantPastDate()) <= cutoff)) {
      record.attempt.reset();
    }
    if (!record.excerpt && !record.attempt) {
      it = records.erase(it);
    } else {
      ++it;
    }
  }

  std::vector<std::string> withExcerpt;
  for (const auto& [key, record] : records) {
    if (record.excerpt) withExcerpt.push_back(key);
  }
  if (withExcerpt.size() > excerptCap) {
    std::stable_sort(withExcerpt.begin(), withExcerpt.end(), [&](const std::string& a, const std::string& b) {
      const Date ta = records[a].capturedAt.value_or(distantPastDate());
      const Date tb = records[b].capturedAt.value_or(distantPastDate());
      return ta != tb ? ta > tb : a < b;
    });
    for (std::size_t i = excerptCap; i < withExcerpt.size(); ++i) {
      Record& record = records[withExcerpt[i]];
      record.excerpt.reset();
      record.capturedAt.reset();
      if (!record.attempt) records.erase(withExcerpt[i]);
    }
  }

  std::vector<std::string> notLive;
  for (const auto& [key, _] : records) {
    if (!live.contains(key)) notLive.push_back(key);
  }
  if (notLive.size() > recordCap) {
    std::stable_sort(notLive.begin(), notLive.end(), [&](const std::string& a, const std::string& b) {
      const Date ta = latestActivity(records[a]);
      const Date tb = latestActivity(records[b]);
      return ta != tb ? ta > tb : a < b;
    });
    for (std::size_t i = recordCap; i < notLive.size(); ++i) records.erase(notLive[i]);
  }
}

void PendingTermCache::reconcile(StoreDb& db, Date now, const std::unordered_set<std::string>& removedKeys) {
  Records records = load(db);
  if (records.empty()) return;
  prune(records, db, now, removedKeys);
  save(records, db);
}

}  // namespace parlix
