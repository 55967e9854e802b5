// The user's profile in the memory store (about me, my style, draft settings) and the
// style-learning state machine.
#include "Shared/MemoryStore/PersonalContextStore.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/TypeName.h"
#include "Shared/Memory/MemoryStyleObservation.h"
#include "Shared/Records/SessionRecord.h"
#include "Shared/Text/SensitiveTextDetector.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Mode = MemoryStyleLearningSnapshot::Mode;
using DraftStatus = MemoryStyleLearningSnapshot::DraftStatus;

constexpr std::string_view keyOf(MemoryProfileMetaKey key) { return kMemoryProfileMetaKeyTable.raw(key); }
constexpr std::size_t kMinimumDraftObservations = 2;

std::string trimmed(const std::string& text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

// Profile values are JSON in ISO 8601 dates; bytes that are not UTF-8 are stored as "{}".
template <class T>
void storeRecord(StoreDb& db, MemoryProfileMetaKey key, const T& record) {
  std::string text;
  try {
    DateCodingScope iso(DateCoding::iso8601);
    text = nlohmann::json(record).dump();
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(typeName<T>() + ": " + e.what());
  }
  StoreSql::upsertMeta(db, keyOf(key), UnicodeText::isValidUtf8(text) ? text : "{}");
}

// Absent for a missing or unconvertible row; a value that does not decode throws.
template <class T>
std::optional<T> loadRecord(StoreDb& db, MemoryProfileMetaKey key) {
  const auto text = StoreSql::readMeta(db, keyOf(key));
  if (!text || !UnicodeText::isValidUtf8(*text)) return std::nullopt;
  try {
    DateCodingScope iso(DateCoding::iso8601);
    return nlohmann::json::parse(*text).get<T>();
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed(typeName<T>() + ": " + e.message());
  } catch (const std::exception& e) {
    throw SharedError::decodingFailed(typeName<T>() + ": " + e.what());
  }
}

// A stored text that cannot be used is removed rather than reported.
template <class T>
std::optional<T> loadValidOrDelete(StoreDb& db, MemoryProfileMetaKey key) {
  std::optional<T> record;
  try {
    record = loadRecord<T>(db, key);
  } catch (const SharedError&) {
    record.reset();
  }
  if (!record || !record->isValid()) {
    StoreSql::deleteMeta(db, keyOf(key));
    return std::nullopt;
  }
  return record;
}

MemoryProfileDraft loadDraft(StoreDb& db) { return loadRecord<MemoryProfileDraft>(db, MemoryProfileMetaKey::profileDraft).value_or(MemoryProfileDraft{}); }

MemoryStyleLearningSnapshot loadStyleLearning(StoreDb& db) {
  StoreSchema::checkPlainMetaAccess(db);
  if (auto stored = loadRecord<MemoryStyleLearningSnapshot>(db, MemoryProfileMetaKey::profileStyleLearning)) {
    return *stored;
  }
  const auto style = loadRecord<MemoryProfileMyStyle>(db, MemoryProfileMetaKey::profileMyStyle);
  const bool manual = style && style->isValid() && style->source() == MemoryProfileMyStyle::Source::manual;
  return MemoryStyleLearningSnapshot::fresh(manual ? Mode::manual : Mode::learning,
                                            MemoryStyleLearningSnapshot::distantPastEpoch);
}

void storeStyleLearning(StoreDb& db, const MemoryStyleLearningSnapshot& snapshot) {
  storeRecord(db, MemoryProfileMetaKey::profileStyleLearning, snapshot);
}

MemoryStyleLearningSnapshot syncStyleLearning(StoreDb& db, Date now) {
  const auto loaded = loadStyleLearning(db);
  auto synced = loaded;
  synced.normalize(now);
  if (!(synced == loaded) || !StoreSql::readMeta(db, keyOf(MemoryProfileMetaKey::profileStyleLearning))) {
    storeStyleLearning(db, synced);
  }
  return synced;
}

void requireValidDraftInput(const MemoryProfileDraft& stored, const std::string& fingerprint) {
  if (!stored.isValid() || !isEvidenceFingerprint(fingerprint)) {
    throw PersonalContextStoreError::integrityCheckFailed("invalid profile draft");
  }
}

bool hasNewEvidence(const MemoryStyleLearningSnapshot& s, const std::optional<std::string>& contextFingerprint) {
  if (contextFingerprint && s.lastContextFingerprint != contextFingerprint) return true;
  const std::vector<Uuid> attempted = s.lastAttemptObservationIDs.value_or(std::vector<Uuid>{});
  return std::any_of(s.observations.begin(), s.observations.end(), [&](const MemoryStyleObservation& o) {
    return std::find(attempted.begin(), attempted.end(), o.sessionID) == attempted.end();
  });
}

bool isRetryDue(const MemoryStyleLearningSnapshot& s, Date now) {
  const auto next = s.nextAutomaticRetryAt();
  return next && *next <= now;
}

}  // namespace

PersonalContextStore::ProfileSnapshot PersonalContextStore::fetchProfileSnapshot() {
  return write(false, [](StoreDb& db) {
    ProfileSnapshot snapshot;
    snapshot.aboutMe = loadValidOrDelete<MemoryProfileAboutMe>(db, MemoryProfileMetaKey::profileAboutMe);
    snapshot.myStyle = loadValidOrDelete<MemoryProfileMyStyle>(db, MemoryProfileMetaKey::profileMyStyle);
    snapshot.draft = loadDraft(db);
    if (!snapshot.draft.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile draft");
    const auto learning = syncStyleLearning(db, std::chrono::system_clock::now());
    snapshot.styleLearningMode = learning.mode;
    snapshot.styleDraftStatus = learning.draftStatus;
    snapshot.styleObservationCount = static_cast<int64_t>(learning.observations.size());
    snapshot.styleFailureReason = learning.failureReason;
    for (const auto& o : learning.observations) {
      snapshot.styleObservationScenarios.push_back(o.scenario);
      if (o.canSupportStyleRule() && !SensitiveTextDetector::looksSensitiveOrAddressLike(o.injectedText) &&
          !SensitiveTextDetector::looksSensitiveOrAddressLike(o.observedText)) {
        snapshot.styleEligibleObservationScenarios.push_back(o.scenario);
      }
    }
    snapshot.styleLastAttemptAt = learning.lastAttemptAt();
    snapshot.styleNextAutomaticRetryAt = learning.nextAutomaticRetryAt();
    snapshot.styleAutomaticRetryExhausted = learning.isAutomaticRetryExhausted();
    const auto& style = snapshot.myStyle;
    snapshot.styleEvidenceAvailable =
        style && style->source() == MemoryProfileMyStyle::Source::automatic &&
        std::all_of(style->automaticRules().begin(), style->automaticRules().end(),
                    [&](const MemoryStyleRule& rule) { return rule.isSupported(learning.observations); });
    return snapshot;
  });
}

void PersonalContextStore::saveConfirmedAboutMe(const std::string& text, Date now) {
  const std::string cleaned = trimmed(text);
  write(false, [&](StoreDb& db) {
    if (cleaned.empty()) {
      StoreSql::deleteMeta(db, keyOf(MemoryProfileMetaKey::profileAboutMe));
      return;
    }
    const MemoryProfileAboutMe aboutMe{cleaned, MemoryProfileAboutMeSource::confirmed, now};
    if (!aboutMe.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile about me");
    storeRecord(db, MemoryProfileMetaKey::profileAboutMe, aboutMe);
  });
}

void PersonalContextStore::saveMyStyle(const std::string& text, Date now) {
  const std::string cleaned = trimmed(text);
  write(false, [&](StoreDb& db) {
    // Typing a style stops learning; clearing it leaves learning paused until resumed.
    storeStyleLearning(db, MemoryStyleLearningSnapshot::fresh(cleaned.empty() ? Mode::paused : Mode::manual,
                                                              secondsSince1970(now)));
    if (cleaned.empty()) {
      StoreSql::deleteMeta(db, keyOf(MemoryProfileMetaKey::profileMyStyle));
      return;
    }
    const MemoryProfileMyStyle style(cleaned, now);
    if (!style.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile style");
    storeRecord(db, MemoryProfileMetaKey::profileMyStyle, style);
  });
}

void PersonalContextStore::saveProfileDraftSettings(bool idleAutoDraft) {
  write(false, [&](StoreDb& db) {
    const MemoryProfileDraft draft{idleAutoDraft, loadDraft(db).lastEvidenceFingerprint};
    if (!draft.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile draft");
    storeRecord(db, MemoryProfileMetaKey::profileDraft, draft);
  });
}

void PersonalContextStore::applyManualAboutMeDraft(const std::string& text, const std::string& evidenceFingerprint,
                                                   Date now) {
  const MemoryProfileAboutMe aboutMe{trimmed(text), MemoryProfileAboutMeSource::autoDrafted, now};
  if (!aboutMe.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile about me");
  write(false, [&](StoreDb& db) {
    const auto draft = loadDraft(db);
    requireValidDraftInput(draft, evidenceFingerprint);
    storeRecord(db, MemoryProfileMetaKey::profileAboutMe, aboutMe);
    storeRecord(db, MemoryProfileMetaKey::profileDraft, MemoryProfileDraft{draft.idleAutoDraft, evidenceFingerprint});
  });
}

PersonalContextStore::PeriodicDraftResult PersonalContextStore::applyPeriodicAboutMeDraft(
    const std::string& text, const std::string& evidenceFingerprint, Date now) {
  const MemoryProfileAboutMe aboutMe{trimmed(text), MemoryProfileAboutMeSource::autoDrafted, now};
  if (!aboutMe.isValid()) throw PersonalContextStoreError::integrityCheckFailed("invalid profile about me");
  return write(false, [&](StoreDb& db) {
    const auto draft = loadDraft(db);
    requireValidDraftInput(draft, evidenceFingerprint);
    if (!draft.idleAutoDraft) return PeriodicDraftResult::skippedIdleDisabled;
    const auto stored = loadRecord<MemoryProfileAboutMe>(db, MemoryProfileMetaKey::profileAboutMe);
    if (stored && stored->source == MemoryProfileAboutMeSource::confirmed) return PeriodicDraftResult::skippedConfirmed;
    if (draft.lastEvidenceFingerprint == evidenceFingerprint) return PeriodicDraftResult::skippedUnchangedEvidence;
    storeRecord(db, MemoryProfileMetaKey::profileAboutMe, aboutMe);
    storeRecord(db, MemoryProfileMetaKey::profileDraft, MemoryProfileDraft{draft.idleAutoDraft, evidenceFingerprint});
    return PeriodicDraftResult::applied;
  });
}

void PersonalContextStore::deletePersonalProfileData() {
  write(false, [](StoreDb& db) {
    std::vector<SqlValue> keys;
    for (const auto& [key, raw] : kMemoryProfileMetaKeyTable.entries) keys.emplace_back(std::string(raw));
    db.prepare("DELETE FROM meta WHERE key IN (" + StoreSql::placeholders(keys.size()) + ")").bindAll(keys).execute();
    storeStyleLearning(db, MemoryStyleLearningSnapshot::fresh(
                               Mode::paused, secondsSince1970(std::chrono::system_clock::now())));
  });
}

MemoryStyleLearningSnapshot PersonalContextStore::styleLearningSnapshot(Date now) {
  return write(false, [&](StoreDb& db) { return syncStyleLearning(db, now); });
}

void PersonalContextStore::pauseStyleLearning(Date now) {
  write(false, [&](StoreDb& db) {
    if (loadStyleLearning(db).mode != Mode::learning) return;
    storeStyleLearning(db, MemoryStyleLearningSnapshot::fresh(Mode::paused, secondsSince1970(now)));
  });
}

void PersonalContextStore::resumeStyleLearning(Date now) {
  write(false, [&](StoreDb& db) {
    const auto current = loadStyleLearning(db);
    if (current.mode != Mode::paused) return;
    storeStyleLearning(db, MemoryStyleLearningSnapshot::fresh(
                               Mode::learning, std::max(current.acceptAfterEpoch, secondsSince1970(now))));
  });
}

bool PersonalContextStore::recordStyleObservation(const SessionRecord& session, const Uuid& revision, Date now,
                                                  const Predicate& isStillAllowed) {
  const auto observation = MemoryStyleObservation::observation(session, now);
  if (!observation) return false;
  return write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    if (s.mode != Mode::learning || s.revision != revision || !isStillAllowed()) return false;
    if (secondsSince1970(session.startTime()) < s.acceptAfterEpoch) return false;
    if (secondsSince1970(observation->observedAt) <= secondsSince1970(now) - MemoryStyleLearningSnapshot::retention) {
      return false;
    }
    const bool repeated = std::any_of(s.observations.begin(), s.observations.end(), [&](const auto& kept) {
      return kept.sessionID == observation->sessionID ||
             (kept.injectedText == observation->injectedText && kept.observedText == observation->observedText);
    });
    if (repeated) return false;
    s.observations.push_back(*observation);
    s.normalize(now);
    storeStyleLearning(db, s);
    return std::any_of(s.observations.begin(), s.observations.end(),
                       [&](const auto& kept) { return kept.sessionID == observation->sessionID; });
  });
}

bool PersonalContextStore::beginStyleDraft(const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint,
                                           Date now, const std::optional<std::string>& contextFingerprint,
                                           const Predicate& isStillAllowed) {
  return write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    const bool newEvidence = hasNewEvidence(s, contextFingerprint);
    const bool retryDue = isRetryDue(s, now);
    if (s.mode != Mode::learning || s.revision != evidence.revision || !(s.observations == evidence.observations) ||
        s.observations.size() < kMinimumDraftObservations || s.draftStatus == DraftStatus::generating ||
        !isEvidenceFingerprint(fingerprint) || (contextFingerprint && !isEvidenceFingerprint(*contextFingerprint))) {
      return false;
    }
    const bool fingerprintChanged = s.lastEvidenceFingerprint != fingerprint;
    if (newEvidence ? !(fingerprintChanged || retryDue) : !retryDue) return false;
    if (!isStillAllowed()) return false;
    if (newEvidence) {
      s.failedAttemptCount.reset();
      s.lastFailedAtEpoch.reset();
    }
    s.lastEvidenceFingerprint = fingerprint;
    s.lastContextFingerprint = contextFingerprint;
    s.failureReason.reset();
    std::vector<Uuid> attempted;
    for (const auto& o : s.observations) attempted.push_back(o.sessionID);
    s.lastAttemptObservationIDs = std::move(attempted);
    s.draftStatus = DraftStatus::generating;
    s.draftStartedAtEpoch = secondsSince1970(now);
    storeStyleLearning(db, s);
    return true;
  });
}

bool PersonalContextStore::finishStyleDraft(const std::optional<std::vector<MemoryStyleRule>>& rules,
                                            const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint,
                                            Date now, const std::string& failureReason,
                                            const Predicate& isStillAllowed) {
  return write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    if (s.mode != Mode::learning || s.revision != evidence.revision || s.lastEvidenceFingerprint != fingerprint ||
        s.draftStatus != DraftStatus::generating) {
      return false;
    }
    const auto style = loadRecord<MemoryProfileMyStyle>(db, MemoryProfileMetaKey::profileMyStyle);
    if (style && style->source() == MemoryProfileMyStyle::Source::manual) return false;
    std::optional<MemoryProfileMyStyle> candidate;
    if (rules) candidate = MemoryProfileMyStyle(*rules, now);
    const bool apply = isStillAllowed() && s.observations == evidence.observations && candidate &&
                       candidate->isValid() &&
                       std::all_of(rules->begin(), rules->end(),
                                   [&](const MemoryStyleRule& rule) { return rule.isSupported(s.observations); });
    if (apply) {
      storeRecord(db, MemoryProfileMetaKey::profileMyStyle, *candidate);
      s.draftStatus = DraftStatus::applied;
      s.failedAttemptCount.reset();
      s.lastFailedAtEpoch.reset();
      storeStyleLearning(db, s);
      return true;
    }
    if (rules && rules->empty()) {
      s.draftStatus = DraftStatus::insufficient;
      s.failureReason.reset();
      s.failedAttemptCount.reset();
      s.lastFailedAtEpoch.reset();
    } else {
      s.draftStatus = DraftStatus::failed;
      s.failureReason = failureReason;
      s.failedAttemptCount = s.failedAttemptCount.value_or(0) + 1;
      s.lastFailedAtEpoch = secondsSince1970(now);
    }
    storeStyleLearning(db, s);
    return false;
  });
}

void PersonalContextStore::markStyleModelUnavailable(const Uuid& revision, Date now) {
  write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    if (s.mode != Mode::learning || s.revision != revision || s.draftStatus == DraftStatus::generating) return;
    if (s.draftStatus == DraftStatus::failed && s.failureReason == "model_unavailable") return;
    s.draftStatus = DraftStatus::failed;
    s.failureReason = "model_unavailable";
    storeStyleLearning(db, s);
  });
}

void PersonalContextStore::retryStyleDraft(Date now) {
  write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    if (s.mode != Mode::learning || s.draftStatus != DraftStatus::failed) return;
    s.revision = Uuid::random();
    s.lastEvidenceFingerprint.reset();
    s.lastContextFingerprint.reset();
    s.lastAttemptObservationIDs.reset();
    s.draftStatus.reset();
    s.failureReason.reset();
    s.failedAttemptCount.reset();
    s.lastFailedAtEpoch.reset();
    storeStyleLearning(db, s);
  });
}

void PersonalContextStore::cancelStyleDraft(const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint,
                                            Date now) {
  write(false, [&](StoreDb& db) {
    auto s = syncStyleLearning(db, now);
    if (s.mode != Mode::learning || s.revision != evidence.revision || s.lastEvidenceFingerprint != fingerprint ||
        s.draftStatus != DraftStatus::generating) {
      return;
    }
    s.lastEvidenceFingerprint.reset();
    s.lastContextFingerprint.reset();
    s.lastAttemptObservationIDs.reset();
    s.draftStatus.reset();
    s.failureReason.reset();
    storeStyleLearning(db, s);
  });
}

}  // namespace parlix
