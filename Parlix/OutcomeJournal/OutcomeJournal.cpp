// The outcome journal's writer: enrolment and stage rows with their keyed digests, the
// health counters, sealing, redaction, opening an experiment and the retention sweep.
#include "Parlix/OutcomeJournal/OutcomeJournal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Paths/AtomicFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace fs = std::filesystem;
using platform::AtomicFile;

namespace {

std::string lowercaseUuid(const Uuid& id) {
  std::string text = id.uuidString();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

fs::path OutcomeJournal::rootDirectory() { return platform::Paths::dataHome() / "OutcomeEvaluation"; }

std::string OutcomeJournal::keyIdentifier(const std::string& experimentID) {
  return "com.tovan.parlix.outcome-journal." + experimentID;
}

OutcomeJournal::OutcomeJournal(asio::any_io_executor executor, fs::path experimentDirectory, std::string experimentID,
                               std::vector<uint8_t> key, int lockFd, Manifest manifest, KeychainServicing& keychain)
    : queue_(std::move(executor), "com.tovan.parlix.outcome-journal"),
      experimentDirectory_(std::move(experimentDirectory)),
      experimentID_(std::move(experimentID)),
      key_(std::move(key)),
      lockFd_(lockFd),
      manifest_(std::move(manifest)),
      keychain_(keychain) {
  // Writes stop at the start of the expiry day.
  expirationDate_ = parseDay(manifest_.expiresAt).value_or(Date{});
}

OutcomeJournal::~OutcomeJournal() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

// ---- opening ----

awaitable<std::shared_ptr<OutcomeJournal>> OutcomeJournal::open(asio::any_io_executor executor, fs::path root,
                                                               KeychainServicing& keychain, Date now) {
  const std::string id = lowercaseUuid(Uuid::random());
  const fs::path dir = root / id;
  platform::Paths::ensurePrivateDirectory(root);
  platform::Paths::ensurePrivateDirectory(dir);
  std::vector<uint8_t> key(32);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes for the key");
  co_await keychain.saveItem(keyIdentifier(id), key);

  const int fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    throw FileError(255, "cannot lock the new experiment's writer lock");
  }
  Manifest manifest;
  manifest.experimentID = id;
  manifest.createdDay = dayString(now);
  manifest.expiresAt = *expiryDay(manifest.createdDay);
  AtomicFile::write(dir / kManifestFile, compact(manifest));
  AtomicFile::write(dir / kHealthFile, compact(WriterHealth{}));
  co_return std::make_shared<OutcomeJournal>(std::move(executor), dir, id, std::move(key), fd, std::move(manifest),
                                             keychain);
}

// ---- writing ----

bool OutcomeJournal::isWritable() {
  if (std::chrono::system_clock::now() >= expirationDate_) {
    closed_ = true;
    if (!pendingRedaction_ && lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
  }
  return !closed_;
}

bool OutcomeJournal::isWithinWindow(Date date) const {
  const std::string day = dayString(date);
  return day >= manifest_.createdDay && day < manifest_.expiresAt && day <= dayString(std::chrono::system_clock::now());
}

std::string OutcomeJournal::digest(std::string_view bytes) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_.data(), key_.size(),
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, sizeof out, &length)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return hex(out, length);
}

std::string OutcomeJournal::pseudonym(const Uuid& unit) const {
  std::string input("unit");
  input.push_back('\0');
  input += unit.uuidString();
  return digest(input);
}

OutcomeJournal::Row OutcomeJournal::makeRow(const InterventionHandle& handle, std::string eventID, int64_t sequence,
                                            Producer producer, Outcome outcome, bool isFinal, Date occurredAt) const {
  Row row;
  row.experimentID = experimentID_;
  row.eventID = std::move(eventID);
  row.interventionID = handle.interventionID;
  row.unitID = handle.unitID;
  row.eventSequence = sequence;
  row.surface = handle.surface;
  row.producer = producer;
  row.outcome = outcome;
  row.isFinalObservation = isFinal;
  row.policyVersion = handle.policyVersion;
  row.modelOrEngineVersion = handle.modelVersion;
  row.eventDay = dayString(occurredAt);
  row.expiresAt = manifest_.expiresAt;
  return row;
}

bool OutcomeJournal::appendRow(Row row) {
  try {
    row.payloadDigest.reset();
    row.payloadDigest = digest(compact(row));
    const std::string line = compact(row) + "\n";
    const fs::path events = experimentDirectory_ / kEventsFile;
    if (!fs::exists(fs::symlink_status(events))) AtomicFile::write(events, "");
    const int fd = ::open(events.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open events");
    std::size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("append failed");
    return true;
  } catch (const std::exception&) {
    // A row that may be half written is only ever the last one: nothing follows it.
    closed_ = true;
    return false;
  }
}

bool OutcomeJournal::persistHealth() {
  try {
    AtomicFile::write(experimentDirectory_ / kHealthFile, compact(health_));
    return true;
  } catch (const std::exception&) {
    closed_ = true;
    return false;
  }
}

awaitable<std::optional<OutcomeJournal::InterventionHandle>> OutcomeJournal::enroll(Assignment assignment) {
  return onQueue(queue_, doEnroll(std::move(assignment)));
}

awaitable<std::optional<OutcomeJournal::InterventionHandle>> OutcomeJournal::doEnroll(Assignment assignment) {
  if (!isWritable()) co_return std::nullopt;
  ++health_.enrollmentAttempts;
  if (!isValidVersionLabel(assignment.policyVersion) || !isValidVersionLabel(assignment.modelVersion) ||
      !isWithinWindow(assignment.occurredAt)) {
    ++health_.rejectedAssignments;
    persistHealth();
    co_return std::nullopt;
  }
  InterventionHandle handle{experimentID_, lowercaseUuid(assignment.id), pseudonym(assignment.unitID),
                            assignment.surface, assignment.policyVersion, assignment.modelVersion};
  const bool appended = appendRow(makeRow(handle, lowercaseUuid(assignment.id), 0, Producer::enrollment,
                                          Outcome::unknown, false, assignment.occurredAt));
  if (!appended) ++health_.assignmentWriteDrops;
  const bool healthWritten = persistHealth();
  if (!appended || !healthWritten) co_return std::nullopt;
  co_return handle;
}

awaitable<bool> OutcomeJournal::append(StageEvent event, InterventionHandle handle) {
  return onQueue(queue_, doAppend(std::move(event), std::move(handle)));
}

awaitable<bool> OutcomeJournal::doAppend(StageEvent event, InterventionHandle handle) {
  if (!isWritable()) co_return false;
  if (handle.experimentID != experimentID_ || event.sequence < 1 || event.sequence > 1'000'000 ||
      !isWithinWindow(event.occurredAt) || !isAllowed(event.producer, event.outcome, event.isFinalObservation)) {
    ++health_.rejectedStages;
    persistHealth();
    co_return false;
  }
  const bool appended = appendRow(makeRow(handle, lowercaseUuid(event.id), event.sequence, event.producer,
                                          event.outcome, event.isFinalObservation, event.occurredAt));
  if (!appended) ++health_.stageWriteDrops;
  const bool healthWritten = persistHealth();
  co_return appended && healthWritten;
}

awaitable<void> OutcomeJournal::seal() { return onQueue(queue_, doSeal()); }

awaitable<void> OutcomeJournal::doSeal() {
  if (pendingRedaction_) throw FileError(513, "the experiment is being deleted");
  if (manifest_.state == "sealed") co_return;
  closed_ = true;
  if (!persistHealth()) throw FileError(512, "cannot write the writer health");
  Manifest sealed = manifest_;
  sealed.state = "sealed";
  AtomicFile::write(experimentDirectory_ / kManifestFile, compact(sealed));
  manifest_ = std::move(sealed);
  if (lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
}

awaitable<OutcomeJournal::RedactionHandle> OutcomeJournal::beginRedaction() {
  return onQueue(queue_, doBeginRedaction());
}

awaitable<OutcomeJournal::RedactionHandle> OutcomeJournal::doBeginRedaction() {
  closed_ = true;
  if (pendingRedaction_) co_return RedactionHandle{*pendingRedaction_};
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) throw FileError(255, "the writer lock is held");
  manifest_.state = "deleting";
  AtomicFile::write(experimentDirectory_ / kManifestFile, compact(manifest_));
  pendingRedaction_ = Uuid::random();
  co_return RedactionHandle{*pendingRedaction_};
}

awaitable<OutcomeJournal::RedactionReceipt> OutcomeJournal::completeRedaction(RedactionHandle handle) {
  return onQueue(queue_, doCompleteRedaction(handle));
}

awaitable<OutcomeJournal::RedactionReceipt> OutcomeJournal::doCompleteRedaction(RedactionHandle handle) {
  if (!pendingRedaction_ || handle.token != *pendingRedaction_) co_return RedactionReceipt{false, {"invalid_redaction"}, 0, {}};
  try {
    co_await keychain_.deleteItem(keyIdentifier(experimentID_));
  } catch (const std::exception& e) {
    AppLogger::app().warning(std::string("[OutcomeEvaluation] key removal failed: ") + e.what());
  }
  if (!fs::exists(fs::symlink_status(experimentDirectory_))) co_return RedactionReceipt{true, {}, 0, {}};
  std::error_code ec;
  fs::remove_all(experimentDirectory_, ec);
  if (ec) co_return RedactionReceipt{false, {"evaluation"}, 0, {}};
  co_return RedactionReceipt{true, {}, 1, {experimentID_}};
}

// ---- retention ----

OutcomeJournal::RedactionReceipt OutcomeJournal::purgeExpired(const fs::path& root, Date now) {
  RedactionReceipt receipt{true, {}, 0, {}};
  if (!fs::exists(root)) return receipt;
  const std::string today = dayString(now);
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(root)) entries.push_back(entry.path());  // throws on failure
  bool incomplete = false;
  for (const auto& dir : entries) {
    const std::string name = dir.filename().string();
    if (!Uuid::parse(name)) continue;
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (ec || fs::is_symlink(status) || !fs::is_directory(status)) continue;
    const auto expires = validatedExpiry(dir);
    if (!expires || today < *expires) continue;
    const int fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      incomplete = true;
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      incomplete = true;
      continue;
    }
    // Checked again under the lock: a writer may have changed the manifest meanwhile.
    const auto again = validatedExpiry(dir);
    if (!again || today < *again) {
      ::close(fd);
      continue;
    }
    fs::remove_all(dir, ec);
    if (ec) {
      incomplete = true;
    } else {
      ++receipt.deletedExperiments;
      receipt.deletedExperimentIDs.push_back(name);
    }
    ::close(fd);
  }
  receipt.complete = !incomplete;
  if (incomplete) receipt.failedDomains = {"evaluation"};
  return receipt;
}

awaitable<void> OutcomeJournal::deleteExperimentKeys(KeychainServicing& keychain, std::vector<std::string> experimentIDs) {
  for (const auto& id : experimentIDs) {
    try {
      co_await keychain.deleteItem(keyIdentifier(id));
    } catch (const std::exception&) {
      // The key of a deleted experiment guards nothing any more; a later sweep can retry.
    }
  }
}

}  // namespace parlix
