// The personal-memory database: one SQLite file holding entries, entities, episodes,
// utterances, graph edges, term verdicts, galaxy pins and a key–value meta table, with
// every read and write the memory subsystems need.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/SQLite/DatabaseQueue.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/MemoryEpisode.h"
#include "Shared/Memory/MemoryProfile.h"
#include "Shared/Memory/MemoryProfileSnapshot.h"
#include "Shared/Memory/MemoryStyleLearningSnapshot.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/Memory/Utterance.h"
#include "Shared/MemoryLearning/MemoryFeedbackAggregator.h"
#include "Shared/MemoryStore/AutomaticWriteScope.h"
#include "Shared/MemoryStore/EntryMerge.h"
#include "Shared/MemoryStore/LocalTermControls.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/MemoryStore/StoreSchema.h"

namespace parlix {

class SessionRecord;

// One per process, shared by everything that reads or writes memory (the app opens it
// through its memory services). Thread words:
//   - Every public method may be called from any thread. It runs one transaction on the
//     store's only writing connection, on the calling thread, after every call that
//     arrived before it: calls block. From a strand or a coroutine, hand them to a
//     worker (offload) rather than blocking the strand.
//   - verifySourceUtterances() reads on a second, read-only connection that waits at
//     most 0.2 s for the writer and never queues behind other calls.
//   - Callbacks that a method takes (isCurrent, withWritePermission, makeChanges, the
//     isStillAllowed predicates) run inside its transaction on the calling thread and
//     must not call back into the store (that throws std::logic_error).
//   - Every operation is one transaction that commits whole or not at all; database
//     errors pass through unchanged (platform::SqliteError).
//
// A store at schema version 6 is held by the memory control plane: every plain
// operation then fails with EntryControlError::controlledAccessRequired, apart from the
// two model keys and reading the version.
//
// Background ("automatic") writes are refused with a cancellation error
// (throwAutomaticWriteCancelled) while memory is being erased, or when the job's write
// token (AutomaticWriteScope) no longer matches because memory was reset or the user
// edited entries since the job began.
class PersonalContextStore {
 public:
  using ProfileSnapshot = MemoryProfileSnapshot;

  static constexpr int64_t maxAutomaticCandidates = 500;
  static constexpr int64_t automaticCandidateRetentionDays = 30;
  // Under a test runner, the real store opens only when this variable names its path.
  static constexpr std::string_view realStoreOptInEnvironmentKey = "PARLIX_P2_REAL_DREAM_STORE";

  enum class PeriodicDraftResult { applied, skippedIdleDisabled, skippedConfirmed, skippedUnchangedEvidence };

  struct AdmissionResult {
    int64_t inserted = 0;
    std::vector<PersonalContextEntry> entries;  // admitted, in input order, with clean text and chosen state
    RedirectMap redirects;
  };
  struct UpsertResult {
    int64_t inserted = 0;
    RedirectMap redirects;
  };
  struct UtteranceCandidates {
    std::vector<Utterance> utterances;  // oldest first
    int64_t unreplayableCount = 0;      // recorded by asOf but changed after it
    int64_t budgetDroppedCount = 0;     // eligible but over a byte budget
  };
  struct VacuumResult {
    int64_t before = 0;  // bytes
    int64_t after = 0;
  };
  struct EntryChanges {
    std::vector<PersonalContextEntry> replacements;
    std::set<Uuid> deletionIds;
    RedirectMap edgeRedirects;
  };
  struct EntityChanges {
    std::vector<MemoryEntity> replacements;
    std::set<std::string> deletionIds;
    std::map<std::string, std::string> idRedirects;
  };
  struct MigrationResult {
    bool applied = false;
    int64_t replaced = 0;
    int64_t deleted = 0;
    int64_t rewired = 0;  // edges (entry migration) or entity references (entity migration)
  };
  struct CorrectionObservationResult {
    bool applied = false;
    int64_t written = 0;
  };

  // --- Opening -------------------------------------------------------------------------

  // $XDG_DATA_HOME/parlix/memory/store.db, its folder created private (0700). Throws
  // PersonalContextStoreError::productionStoreAccessDenied under a test runner that has
  // not opted in, and the file system's error when the folder cannot be made.
  static std::filesystem::path defaultStoreURL();
  // Opens or creates the store; nullopt opens a private in-memory store. The file is
  // created owner-only (0600) before SQLite opens it. Throws PersonalContextStoreError:
  // productionStoreAccessDenied, databaseInitFailed, schemaSetupFailed (for a version it
  // cannot serve too); errors of the additive step pass through.
  explicit PersonalContextStore(std::optional<std::filesystem::path> url);
  ~PersonalContextStore();
  PersonalContextStore(const PersonalContextStore&) = delete;
  PersonalContextStore& operator=(const PersonalContextStore&) = delete;

  bool isInMemory() const { return !storeURL_; }
  const std::optional<std::filesystem::path>& storeURL() const { return storeURL_; }

  // --- Meta values and the write rules ---------------------------------------------------

  std::optional<std::string> metaValue(std::string_view key);
  // nullopt deletes the row. A model key's write must change exactly its own row.
  void setMetaValue(std::optional<std::string> value, std::string_view key);
  // When automatic learning was last reset (the end of the last erase).
  std::optional<Date> automaticLearningResetAt();
  // The token a background job binds: the one already bound on this thread, else the
  // stored one. Throws the cancellation error while memory is being erased.
  std::string captureAutomaticWriteToken();
  // Runs `body` with the job's write token bound on this thread.
  template <class F>
  auto withAutomaticWrites(F&& body) {
    AutomaticWriteScope scope(captureAutomaticWriteToken());
    return body();
  }
  // Starts (true) or ends (false) an erase of memory; both issue a new write token, the
  // end also records the reset time.
  void markMemoryClearInProgress(bool erasing, Date now);
  // The single slot of a running term-vetting pass: true when claimed.
  bool beginTermVetting();
  void endTermVetting();
  // One write transaction: the plain-access check, then for an automatic write the erase
  // and token rule, then `body(db)`. The token is read from the calling thread now.
  template <class F>
  auto write(bool automatic, F&& body) {
    const auto token = AutomaticWriteScope::current();
    return dbQueue_->write([&](StoreDb& db) {
      StoreSchema::checkPlainMetaAccess(db);
      if (automatic) refuseStaleAutomaticWrite(db, token);
      return body(db);
    });
  }
  // One read transaction after the plain-access check.
  template <class F>
  auto read(F&& body) {
    return dbQueue_->read([&](StoreDb& db) {
      StoreSchema::checkPlainMetaAccess(db);
      return body(db);
    });
  }

  // --- Upkeep ----------------------------------------------------------------------------

  // Deletes migration backups beside the store that are not among the two newest or are
  // older than 30 days; returns what it deleted. Never throws.
  std::vector<std::filesystem::path> pruneMigrationBackups(Date now);
  // Compacts the file when at least a quarter of it and 4 MiB are free pages.
  std::optional<VacuumResult> vacuumIfFragmented();

  // --- Entries ---------------------------------------------------------------------------

  static std::string dedupeKey(const PersonalContextEntry& entry);
  // Automatically found terms, filtered against what the user rejected, what vetting
  // judged and the quota of waiting candidates. Always an automatic write.
  AdmissionResult admitAutomaticTerms(std::vector<PersonalContextEntry> terms,
                                      const std::map<std::string, std::string>& pendingEvidence, int64_t maxPending);
  // The admission inside a caller's automatic write transaction (the graph write uses it).
  static AdmissionResult admitAutomaticTermsIn(StoreDb& db, std::vector<PersonalContextEntry> terms,
                                               const std::map<std::string, std::string>& pendingEvidence,
                                               int64_t maxPending);
  int64_t upsertEntries(std::vector<PersonalContextEntry> entries);
  UpsertResult upsertEntriesReturningRedirects(std::vector<PersonalContextEntry> entries);
  // Writes the entries as they are; a user action first issues a new write token.
  int64_t replaceEntries(const std::vector<PersonalContextEntry>& entries, bool automatic, bool userAction);
  EntryMergeOutcome dedupeLiveEntries();

  std::vector<PersonalContextEntry> fetchAllEntries();
  std::vector<PersonalContextEntry> fetchEntries(EntryState state);
  std::vector<PersonalContextEntry> fetchEntries(EntrySource source);
  std::vector<PersonalContextEntry> fetchEntries(EntryKind kind);
  std::vector<PersonalContextEntry> fetchEntries(const std::set<Uuid>& ids);
  int64_t entryCount(std::optional<EntrySource> source = std::nullopt);
  int64_t updateEntryAttributions(const std::vector<PersonalContextEntry>& entries, bool automatic);
  int64_t updateEntryEntityIds(const std::vector<PersonalContextEntry>& entries, bool automatic);
  int64_t deleteEntries(const std::set<EntrySource>& sources, Date createdAtOrBefore);
  int64_t deleteEntries(const std::set<Uuid>& ids, bool automatic);
  // Every entry, the user's confirmations and the pending-term cache.
  int64_t deleteAllEntries();

  // --- Entities and episodes ---------------------------------------------------------------

  static void validateEntities(const std::vector<MemoryEntity>& entities);
  static void validateEpisodes(const std::vector<MemoryEpisode>& episodes);
  int64_t upsertEntities(const std::vector<MemoryEntity>& entities, bool overwrite, bool automatic);
  std::vector<MemoryEntity> fetchAllEntities();
  std::optional<MemoryEntity> fetchEntity(const std::string& id);
  int64_t deleteEntities(const std::set<std::string>& ids);
  // Entities never seen are kept.
  int64_t deleteEntities(Date lastSeenBefore, bool automatic);
  int64_t deleteAllEntities();
  int64_t entityCount();
  int64_t upsertEpisodes(const std::vector<MemoryEpisode>& episodes, bool overwrite, bool automatic);
  std::vector<MemoryEpisode> fetchAllEpisodes();
  // Newest first; a negative limit gives nothing.
  std::vector<MemoryEpisode> fetchEpisodes(const std::string& entityId, std::optional<int64_t> limit = std::nullopt);
  // Each entity keeps its newest `keep` episodes.
  int64_t pruneEpisodes(int64_t keep, bool automatic);
  int64_t deleteAllEpisodes();
  int64_t episodeCount();

  // --- Utterances --------------------------------------------------------------------------

  int64_t insertUtterances(const std::vector<Utterance>& utterances);
  // The chosen rows (same thread first, then same remote key, then newest), oldest first.
  std::vector<Utterance> fetchUtterances(const std::string& subjectKey, const std::optional<std::string>& projectRemoteKey,
                                         const std::optional<std::string>& threadKey, int64_t limit);
  // What subject history may replay as of `asOf`, within a count and two byte budgets.
  UtteranceCandidates fetchUtteranceCandidates(const SubjectHistorySubject& subject, Date asOf, int64_t limit,
                                               int64_t maxTextBytes, int64_t maxTotalBytes);
  // A corrected text: clears the search phrases, draws a new revision. False for an
  // unknown session; true without writing when nothing changed.
  bool updateUtteranceText(const Uuid& sessionId, const std::string& text,
                           const std::optional<LearningTextProvenance>& provenance, Date updatedAt);
  using WriteStep = std::function<bool()>;
  // Attaches checked phrases to an utterance that is still stored exactly as the caller
  // read it; `withWritePermission` receives the step that writes and decides its fate.
  bool attachUtteranceRetrievalTerms(const std::vector<std::string>& terms, const Utterance& utterance,
                                     const std::function<bool()>& isCurrent,
                                     const std::function<bool(const WriteStep&)>& withWritePermission);
  // The utterances (1 to 200, distinct ids, all of the subject) are stored unchanged.
  bool verifySourceUtterances(const std::vector<Utterance>& utterances, const SubjectHistorySubject& subject);
  std::vector<Utterance> fetchAllUtterances();
  int64_t deleteAllUtterances();

  // --- Profile and style learning ------------------------------------------------------------

  // A write: unreadable or invalid texts are deleted on the way, style learning synced.
  ProfileSnapshot fetchProfileSnapshot();
  void saveConfirmedAboutMe(const std::string& text, Date now);
  void saveMyStyle(const std::string& text, Date now);
  void saveProfileDraftSettings(bool idleAutoDraft);
  void applyManualAboutMeDraft(const std::string& text, const std::string& evidenceFingerprint, Date now);
  PeriodicDraftResult applyPeriodicAboutMeDraft(const std::string& text, const std::string& evidenceFingerprint,
                                                Date now);
  void deletePersonalProfileData();

  using Predicate = std::function<bool()>;
  MemoryStyleLearningSnapshot styleLearningSnapshot(Date now);
  void resumeStyleLearning(Date now);
  void pauseStyleLearning(Date now);
  bool recordStyleObservation(const SessionRecord& session, const Uuid& revision, Date now,
                              const Predicate& isStillAllowed);
  bool beginStyleDraft(const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint, Date now,
                       const std::optional<std::string>& contextFingerprint, const Predicate& isStillAllowed);
  bool finishStyleDraft(const std::optional<std::vector<MemoryStyleRule>>& rules,
                        const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint, Date now,
                        const std::string& failureReason, const Predicate& isStillAllowed);
  void markStyleModelUnavailable(const Uuid& revision, Date now);
  void retryStyleDraft(Date now);
  void cancelStyleDraft(const MemoryStyleLearningSnapshot& evidence, const std::string& fingerprint, Date now);

  // --- One-time migrations, correction observations, feedback ----------------------------

  // Each runs once per marker key, after a backup copy of the file beside it.
  std::optional<EntryMergeOutcome> dedupeLiveEntriesOnce(std::string_view metaKey, std::string_view metaValue);
  MigrationResult applyOneTimeEntryMigration(
      std::string_view metaKey, std::string_view metaValue,
      const std::map<std::string, std::string>& additionalMetaValues,
      const std::function<EntryChanges(const std::vector<PersonalContextEntry>&)>& makeChanges);
  MigrationResult applyOneTimeEntityMigration(
      std::string_view metaKey, std::string_view metaValue,
      const std::function<EntityChanges(const std::vector<MemoryEntity>&)>& makeChanges);
  // Once per session: the correction entries rewritten by `makeReplacements`.
  CorrectionObservationResult applyCorrectionObservation(
      const Uuid& sourceSessionId, const std::string& completedAt,
      const std::function<std::vector<PersonalContextEntry>(const std::vector<PersonalContextEntry>&)>& makeReplacements);
  static std::string correctionObservationReceiptKey(const Uuid& sessionId);
  // Applies one activation's feedback to the live entries it names; automatic unless it
  // comes from the user's own review of memory.
  MemoryFeedbackAggregationResult applyMemoryFeedback(const MemoryFeedbackEvent& event);

 private:
  void refuseStaleAutomaticWrite(StoreDb& db, const std::optional<std::string>& token);
  std::filesystem::path backupMigration(std::string_view label);

  std::optional<std::filesystem::path> storeURL_;
  std::shared_ptr<platform::DatabaseQueue> dbQueue_;
  std::shared_ptr<platform::DatabaseQueue> sourceValidationQueue_;
  std::mutex vettingLock_;
  bool vettingRunning_ = false;
};

}  // namespace parlix
