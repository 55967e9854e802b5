// The outcome journal: a local, metadata-only record of outcome-evaluation experiments.
// Each experiment is a folder of four files (manifest, event rows, writer health, writer
// lock); units appear only as keyed pseudonyms, and no text or audio is ever written.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Keychain/KeychainService.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The writer of one experiment folder. Lives on its queue; public methods: any thread.
// It holds the exclusive lock on "writer.lock" while it may write, and closes for good
// when its window ends, a write fails, it is sealed or a redaction begins.
class OutcomeJournal : public std::enable_shared_from_this<OutcomeJournal> {
 public:
  enum class Surface { aie, asr, replySuggestion };
  enum class Producer { enrollment, aieModel, finisher, injectionTransport, fieldObservation };
  enum class Outcome {
    unknown, generated, modelSkipped, generationFailed, injected, injectionFailed, transportSent, copiedToClipboard,
    observedUnchanged, observedEdited, revertedToInjected, observationUnavailable, cancelled,
  };

  static constexpr const char* kOwner = "parlix.outcome-journal";
  static constexpr const char* kPurpose = "mechanism_only";
  static constexpr const char* kManifestFile = "manifest.json";
  static constexpr const char* kEventsFile = "events.jsonl";
  static constexpr const char* kHealthFile = "writer-health.json";
  static constexpr const char* kLockFile = "writer.lock";

  struct Manifest {
    std::string owner = kOwner;
    int64_t schemaVersion = 1;
    std::string experimentID;
    std::string purpose = kPurpose;
    std::string createdDay;
    std::string expiresAt;
    std::string state = "recording";
  };

  struct Row {
    int64_t schemaVersion = 1;
    std::string experimentID;
    std::string eventID;
    std::string interventionID;
    std::string unitID;
    int64_t eventSequence = 0;
    Surface surface = Surface::aie;
    Producer producer = Producer::enrollment;
    Outcome outcome = Outcome::unknown;
    bool isFinalObservation = false;
    std::string policyVersion;
    std::string modelOrEngineVersion;
    std::string eventDay;
    std::string expiresAt;
    std::optional<std::string> payloadDigest;
  };

  struct WriterHealth {
    int64_t schemaVersion = 1;
    int64_t enrollmentAttempts = 0;
    int64_t assignmentWriteDrops = 0;
    int64_t stageWriteDrops = 0;
    int64_t rejectedAssignments = 0;
    int64_t rejectedStages = 0;

    bool operator==(const WriterHealth&) const = default;
  };

  struct Assignment {
    Uuid id;      // becomes the intervention's identifier
    Uuid unitID;  // for dictation, the session's identifier
    Surface surface = Surface::aie;
    std::string policyVersion;
    std::string modelVersion;
    Date occurredAt{};
  };

  struct InterventionHandle {
    std::string experimentID;
    std::string interventionID;  // lower-case text of the assignment's id
    std::string unitID;          // the unit's pseudonym
    Surface surface = Surface::aie;
    std::string policyVersion;
    std::string modelVersion;
  };

  struct StageEvent {
    Uuid id;
    int64_t sequence = 0;
    Producer producer = Producer::aieModel;
    Outcome outcome = Outcome::generated;
    bool isFinalObservation = false;
    Date occurredAt{};
  };

  struct RedactionHandle {
    Uuid token;
  };

  struct RedactionReceipt {
    bool complete = false;
    std::vector<std::string> failedDomains;
    int64_t deletedExperiments = 0;
    std::vector<std::string> deletedExperimentIDs;  // whose keys the caller may now drop

    bool operator==(const RedactionReceipt&) const = default;
  };

  // Platform-style file errors of seal and redaction.
  class FileError : public Error {
   public:
    FileError(int code, const std::string& text) : Error(text), code_(code) {}
    int code() const { return code_; }  // 255 locking, 259 corrupt, 512 unknown write, 513 no permission

   private:
    int code_;
  };

  class Intervention;

  // $XDG_DATA_HOME/parlix/OutcomeEvaluation.
  static std::filesystem::path rootDirectory();
  // The keychain identifier of an experiment's HMAC key.
  static std::string keyIdentifier(const std::string& experimentID);

  // Opens a new experiment under `root`: a UUID folder (0700), a fresh random HMAC key
  // kept in the keychain (never in the folder), the writer lock taken, a recording
  // manifest and zeroed health written.
  static awaitable<std::shared_ptr<OutcomeJournal>> open(asio::any_io_executor executor, std::filesystem::path root,
                                                         KeychainServicing& keychain, Date now);

  // Removes every expired experiment folder whose writer lock it can take without
  // waiting; folders that are no experiment, links and live writers are left alone.
  static RedactionReceipt purgeExpired(const std::filesystem::path& root, Date now);
  // Drops the keys of experiments a sweep removed; failures are ignored.
  static awaitable<void> deleteExperimentKeys(KeychainServicing& keychain, std::vector<std::string> experimentIDs);
  static std::optional<std::string> validatedExpiry(const std::filesystem::path& experimentDirectory);

  // Empty when refused (labels, time window) or not written.
  awaitable<std::optional<InterventionHandle>> enroll(Assignment assignment);
  // True when the row and the health file were written.
  awaitable<bool> append(StageEvent event, InterventionHandle handle);
  // Throws FileError 513 while a redaction is pending, 512 when the health cannot be written.
  awaitable<void> seal();
  // Throws FileError 255 when the writer lock cannot be taken.
  awaitable<RedactionHandle> beginRedaction();
  // Removes the folder and the experiment's key; failures are in the receipt.
  awaitable<RedactionReceipt> completeRedaction(RedactionHandle handle);

  const std::string& experimentID() const { return experimentID_; }
  const std::filesystem::path& experimentDirectory() const { return experimentDirectory_; }
  // Any thread, without waiting.
  Date expirationDate() const { return expirationDate_; }

  // Helpers of the file rules. Any thread.
  static std::string dayString(Date date);
  static std::optional<Date> parseDay(std::string_view day);
  static std::optional<std::string> expiryDay(std::string_view createdDay);
  static bool isAllowed(Producer producer, Outcome outcome, bool isFinalObservation);
  static bool isValidVersionLabel(std::string_view label);

  OutcomeJournal(asio::any_io_executor executor, std::filesystem::path experimentDirectory, std::string experimentID,
                 std::vector<uint8_t> key, int lockFd, Manifest manifest, KeychainServicing& keychain);
  ~OutcomeJournal();
  OutcomeJournal(const OutcomeJournal&) = delete;
  OutcomeJournal& operator=(const OutcomeJournal&) = delete;

 private:
  awaitable<std::optional<InterventionHandle>> doEnroll(Assignment assignment);
  awaitable<bool> doAppend(StageEvent event, InterventionHandle handle);
  awaitable<void> doSeal();
  awaitable<RedactionHandle> doBeginRedaction();
  awaitable<RedactionReceipt> doCompleteRedaction(RedactionHandle handle);

  // On queue.
  bool isWritable();
  bool isWithinWindow(Date date) const;
  Row makeRow(const InterventionHandle& handle, std::string eventID, int64_t sequence, Producer producer,
              Outcome outcome, bool isFinal, Date occurredAt) const;
  bool appendRow(Row row);
  bool persistHealth();
  std::string pseudonym(const Uuid& unit) const;
  std::string digest(std::string_view bytes) const;

  SerialQueue queue_;
  std::filesystem::path experimentDirectory_;
  std::string experimentID_;
  std::vector<uint8_t> key_;
  int lockFd_;
  Manifest manifest_;
  KeychainServicing& keychain_;
  WriterHealth health_;
  bool closed_ = false;
  std::optional<Uuid> pendingRedaction_;
  Date expirationDate_{};
};

// The per-unit object the session pipeline holds: it numbers the unit's events and
// writes them in order, each write waiting for the previous one and skipped once one
// failed. Main thread only (MainActor); destroying it drops writes not yet started.
class OutcomeJournal::Intervention {
 public:
  Intervention(std::shared_ptr<OutcomeJournal> journal, InterventionHandle handle);
  ~Intervention();
  Intervention(const Intervention&) = delete;
  Intervention& operator=(const Intervention&) = delete;

  void recordStage(Producer producer, Outcome outcome, Date at);
  awaitable<void> recordStageAndWait(Producer producer, Outcome outcome, Date at);
  // The unit's last event; the intervention records nothing after it.
  void recordFinalObservation(Outcome outcome);
  awaitable<void> waitForPendingWrite();

  const InterventionHandle& handle() const { return handle_; }
  int64_t sequence() const { return sequence_; }
  bool isClosed() const { return closed_; }

 private:
  struct Write;
  void scheduleWrite(StageEvent event);
  static awaitable<void> runWrite(std::shared_ptr<Write> previous, std::shared_ptr<Write> current,
                                  std::shared_ptr<OutcomeJournal> journal, InterventionHandle handle, StageEvent event,
                                  std::shared_ptr<std::atomic<bool>> alive);
  static awaitable<bool> waitFor(std::shared_ptr<Write> write);

  std::shared_ptr<OutcomeJournal> journal_;
  InterventionHandle handle_;
  int64_t sequence_ = 0;
  bool closed_ = false;
  std::shared_ptr<Write> pendingWrite_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

inline constexpr EnumTable<OutcomeJournal::Surface, 3> kOutcomeSurfaceTable{{{
    {OutcomeJournal::Surface::aie, "aie"},
    {OutcomeJournal::Surface::asr, "asr"},
    {OutcomeJournal::Surface::replySuggestion, "reply_suggestion"},
}}};
inline constexpr EnumTable<OutcomeJournal::Producer, 5> kOutcomeProducerTable{{{
    {OutcomeJournal::Producer::enrollment, "enrollment"},
    {OutcomeJournal::Producer::aieModel, "aie_model"},
    {OutcomeJournal::Producer::finisher, "finisher"},
    {OutcomeJournal::Producer::injectionTransport, "injection_transport"},
    {OutcomeJournal::Producer::fieldObservation, "field_observation"},
}}};
inline constexpr EnumTable<OutcomeJournal::Outcome, 13> kOutcomeTable{{{
    {OutcomeJournal::Outcome::unknown, "unknown"},
    {OutcomeJournal::Outcome::generated, "generated"},
    {OutcomeJournal::Outcome::modelSkipped, "model_skipped"},
    {OutcomeJournal::Outcome::generationFailed, "generation_failed"},
    {OutcomeJournal::Outcome::injected, "injected"},
    {OutcomeJournal::Outcome::injectionFailed, "injection_failed"},
    {OutcomeJournal::Outcome::transportSent, "transport_sent"},
    {OutcomeJournal::Outcome::copiedToClipboard, "copied_to_clipboard"},
    {OutcomeJournal::Outcome::observedUnchanged, "observed_unchanged"},
    {OutcomeJournal::Outcome::observedEdited, "observed_edited"},
    {OutcomeJournal::Outcome::revertedToInjected, "reverted_to_injected"},
    {OutcomeJournal::Outcome::observationUnavailable, "observation_unavailable"},
    {OutcomeJournal::Outcome::cancelled, "cancelled"},
}}};

// Compact JSON with snake_case keys; a row's derived fields ("event_stage",
// "outcome_source" and the fixed labels) follow from its producer.
void to_json(nlohmann::json& j, const OutcomeJournal::Manifest& m);
void to_json(nlohmann::json& j, const OutcomeJournal::Row& r);
void to_json(nlohmann::json& j, const OutcomeJournal::WriterHealth& h);

}  // namespace parlix
