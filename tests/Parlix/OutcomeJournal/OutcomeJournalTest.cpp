// The outcome journal: experiment files and their validation, enrolment and stage rows
// with keyed pseudonyms and digests, sealing, redaction, interventions and the sweep.
#include "Parlix/OutcomeJournal/OutcomeJournal.h"

#include <openssl/evp.h>
#include <sys/file.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Parlix/Keychain/MemoryKeychain.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::runSync;
using O = OutcomeJournal::Outcome;
using P = OutcomeJournal::Producer;

std::string hmacHex(const KeychainData& key, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, sizeof out, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += {kDigits[out[i] >> 4], kDigits[out[i] & 15]};
  return text;
}

std::vector<json> rows(const fs::path& dir) {
  std::vector<json> out;
  std::ifstream in(dir / OutcomeJournal::kEventsFile);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

json health(const fs::path& dir) { return json::parse(std::ifstream(dir / OutcomeJournal::kHealthFile)); }

class OutcomeJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { journal_ = runSync(io_, OutcomeJournal::open(io_.get_executor(), root_, keychain_, now_)); }
  OutcomeJournal::Assignment assignment(std::string policy = "aie-mechanism-v1", Date at = {}) {
    return {Uuid::random(), unit_, OutcomeJournal::Surface::aie, std::move(policy), "model:gemma-4/2b",
            at == Date{} ? now_ : at};
  }
  OutcomeJournal::StageEvent stage(int64_t sequence, P producer = P::aieModel, O outcome = O::generated,
                                   bool final = false) {
    return {Uuid::random(), sequence, producer, outcome, final, now_};
  }

  asio::io_context& io_ = test::mainThreadContext();
  test::MemoryKeychain keychain_;
  fs::path root_ = platform::Paths::dataHome() / "OutcomeEvaluation";
  Date now_ = std::chrono::system_clock::now();
  Uuid unit_ = Uuid::random();
  std::shared_ptr<OutcomeJournal> journal_;
};

TEST_F(OutcomeJournalTest, OpensAValidExperimentWithItsKeyOnlyInTheKeychain) {
  const fs::path dir = journal_->experimentDirectory();
  EXPECT_EQ(OutcomeJournal::validatedExpiry(dir), OutcomeJournal::expiryDay(OutcomeJournal::dayString(now_)));
  ASSERT_EQ(keychain_.items.count(OutcomeJournal::keyIdentifier(journal_->experimentID())), 1u);
  const auto& key = keychain_.items.at(OutcomeJournal::keyIdentifier(journal_->experimentID()));
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find(std::string(key.begin(), key.end())), std::string::npos) << entry.path();
  }
  EXPECT_EQ(OutcomeJournal::expiryDay("2024-01-31"), "2024-03-01");
  EXPECT_EQ(OutcomeJournal::expiryDay("2024-02-20"), "2024-03-21");
  EXPECT_EQ(OutcomeJournal::parseDay("2024-1-31"), std::nullopt);
}

TEST_F(OutcomeJournalTest, EnrolmentAndStageRowsCarryPseudonymsAndDigests) {
  const auto handle = runSync(io_, journal_->enroll(assignment()));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(runSync(io_, journal_->append(stage(1), *handle)));
  const auto& key = keychain_.items.at(OutcomeJournal::keyIdentifier(journal_->experimentID()));
  const auto written = rows(journal_->experimentDirectory());
  ASSERT_EQ(written.size(), 2u);
  std::string unitInput("unit");
  unitInput.push_back('\0');
  unitInput += unit_.uuidString();
  for (const auto& row : written) {
    EXPECT_EQ(row["unit_id"], hmacHex(key, unitInput));
    EXPECT_EQ(row["intervention_id"], handle->interventionID);
    json unsigned_ = row;
    unsigned_.erase("payload_digest");
    EXPECT_EQ(row["payload_digest"], hmacHex(key, unsigned_.dump()));
  }
  EXPECT_EQ(written[0]["event_id"], written[0]["intervention_id"]);
  EXPECT_EQ(written[0]["event_stage"], "assignment");
  EXPECT_EQ(written[1]["event_stage"], "exposure_or_censor");
  EXPECT_EQ(written[1]["event_sequence"], 1);
  std::string lower = handle->interventionID;
  EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
}

TEST_F(OutcomeJournalTest, RefusesInvalidAssignmentsAndStagesAndCountsThem) {
  const struct {
    const char* name;
    std::string policy;
    Date at;
  } kAssignments[] = {
      {"empty label", "", {}},
      {"leading hyphen", "-v1", {}},
      {"blank inside", "aie v1", {}},
      {"97 characters", std::string(97, 'a'), {}},
      {"tomorrow", "v1", std::chrono::system_clock::now() + std::chrono::hours(26)},
      {"on the expiry day", "v1", *OutcomeJournal::parseDay(*OutcomeJournal::expiryDay(OutcomeJournal::dayString(now_)))},
  };
  for (const auto& c : kAssignments) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(runSync(io_, journal_->enroll(assignment(c.policy, c.at))));
  }
  const auto handle = runSync(io_, journal_->enroll(assignment()));
  ASSERT_TRUE(handle);
  auto foreign = *handle;
  foreign.experimentID = "another";
  const struct {
    const char* name;
    OutcomeJournal::StageEvent event;
    OutcomeJournal::InterventionHandle handle;
    bool accepted;
  } kStages[] = {
      {"sequence 0", stage(0), *handle, false},
      {"sequence too large", stage(1'000'001), *handle, false},
      {"largest sequence", stage(1'000'000), *handle, true},
      {"final from the model", stage(2, P::aieModel, O::generated, true), *handle, false},
      {"finisher cannot inject", stage(3, P::finisher, O::injected), *handle, false},
      {"final observation", stage(4, P::fieldObservation, O::observedEdited, true), *handle, true},
      {"other experiment", stage(5), foreign, false},
  };
  for (const auto& c : kStages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runSync(io_, journal_->append(c.event, c.handle)), c.accepted);
  }
  const json counts = health(journal_->experimentDirectory());
  EXPECT_EQ(counts["enrollment_attempts"], 7);
  EXPECT_EQ(counts["rejected_assignments"], 6);
  EXPECT_EQ(counts["rejected_stages"], 5);
}

TEST_F(OutcomeJournalTest, AFailedAppendClosesTheJournal) {
  const auto handle = runSync(io_, journal_->enroll(assignment()));
  ASSERT_TRUE(handle);
  fs::remove(journal_->experimentDirectory() / OutcomeJournal::kEventsFile);
  fs::create_directory(journal_->experimentDirectory() / OutcomeJournal::kEventsFile);  // cannot be appended to
  EXPECT_FALSE(runSync(io_, journal_->append(stage(1), *handle)));
  fs::remove(journal_->experimentDirectory() / OutcomeJournal::kEventsFile);
  EXPECT_FALSE(runSync(io_, journal_->append(stage(2), *handle)));
  EXPECT_FALSE(runSync(io_, journal_->enroll(assignment())));
  EXPECT_FALSE(fs::exists(journal_->experimentDirectory() / OutcomeJournal::kEventsFile));
}

TEST_F(OutcomeJournalTest, SealsOnceAndRedactsWithItsToken) {
  runSync(io_, journal_->seal());
  runSync(io_, journal_->seal());
  const json manifest = json::parse(std::ifstream(journal_->experimentDirectory() / OutcomeJournal::kManifestFile));
  EXPECT_EQ(manifest["state"], "sealed");
  const auto first = runSync(io_, journal_->beginRedaction());
  EXPECT_EQ(runSync(io_, journal_->beginRedaction()).token, first.token);
  try {
    runSync(io_, journal_->seal());
    FAIL() << "expected an error";
  } catch (const OutcomeJournal::FileError& e) {
    EXPECT_EQ(e.code(), 513);
  }
  EXPECT_EQ(runSync(io_, journal_->completeRedaction({Uuid::random()})),
            (OutcomeJournal::RedactionReceipt{false, {"invalid_redaction"}, 0, {}}));
  const auto done = runSync(io_, journal_->completeRedaction(first));
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.deletedExperiments, 1);
  EXPECT_FALSE(fs::exists(journal_->experimentDirectory()));
  EXPECT_TRUE(keychain_.items.empty());
  EXPECT_EQ(runSync(io_, journal_->completeRedaction(first)), (OutcomeJournal::RedactionReceipt{true, {}, 0, {}}));
}

TEST_F(OutcomeJournalTest, InterventionsWriteInOrderAndStopAfterAFailure) {
  const auto handle = runSync(io_, journal_->enroll(assignment()));
  ASSERT_TRUE(handle);
  OutcomeJournal::Intervention intervention(journal_, *handle);
  intervention.recordStage(P::aieModel, O::generated, now_);
  intervention.recordStage(P::injectionTransport, O::injected, now_);
  intervention.recordFinalObservation(O::observedUnchanged);
  intervention.recordStage(P::finisher, O::generated, now_);  // after the final: ignored
  runSync(io_, intervention.waitForPendingWrite());
  auto written = rows(journal_->experimentDirectory());
  ASSERT_EQ(written.size(), 4u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(written[static_cast<std::size_t>(i)]["event_sequence"], i);
  EXPECT_EQ(written[3]["is_final_observation"], true);

  OutcomeJournal::Intervention second(journal_, *handle);
  second.recordStage(P::finisher, O::injected, now_);  // refused: ends the chain
  second.recordStage(P::aieModel, O::generated, now_);
  runSync(io_, second.waitForPendingWrite());
  EXPECT_EQ(rows(journal_->experimentDirectory()).size(), 4u);
  EXPECT_EQ(health(journal_->experimentDirectory())["rejected_stages"], 1);  // the second never reached the journal
}

TEST(OutcomeJournalSweepTest, RemovesOnlyExpiredUnlockedValidExperiments) {
  const fs::path root = platform::Paths::dataHome() / "sweep";
  const auto make = [&](const std::string& name, const std::string& created, const std::string& id) {
    fs::create_directories(root / name);
    const json manifest = {{"owner", "parlix.outcome-journal"}, {"schema_version", 1}, {"experiment_id", id},
                           {"purpose", "mechanism_only"},      {"created_day", created},
                           {"expires_at", *OutcomeJournal::expiryDay(created)}, {"state", "recording"}};
    std::ofstream(root / name / "manifest.json") << manifest.dump();
    std::ofstream(root / name / "writer.lock");
    return root / name;
  };
  EXPECT_EQ(OutcomeJournal::purgeExpired(root, std::chrono::system_clock::now()),
            (OutcomeJournal::RedactionReceipt{true, {}, 0, {}}));
  const std::string expired = "0a0b0c0d-0000-4000-8000-000000000001";
  const std::string live = "0a0b0c0d-0000-4000-8000-000000000002";
  const std::string fresh = "0a0b0c0d-0000-4000-8000-000000000003";
  const std::string upper = "0A0B0C0D-0000-4000-8000-000000000004";
  const std::string linked = "0a0b0c0d-0000-4000-8000-000000000005";
  make(expired, "2020-01-01", expired);
  const fs::path liveDir = make(live, "2020-01-01", live);
  make(fresh, OutcomeJournal::dayString(std::chrono::system_clock::now()), fresh);
  make(upper, "2020-01-01", "0a0b0c0d-0000-4000-8000-000000000004");  // id differs in case from the folder
  make("not-an-experiment", "2020-01-01", "not-an-experiment");
  const fs::path linkedDir = make(linked, "2020-01-01", linked);
  fs::rename(linkedDir / "manifest.json", root / "real-manifest.json");
  fs::create_symlink(root / "real-manifest.json", linkedDir / "manifest.json");
  const int lock = ::open((liveDir / "writer.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const auto receipt = OutcomeJournal::purgeExpired(root, std::chrono::system_clock::now());
  EXPECT_EQ(receipt.deletedExperiments, 1);
  EXPECT_EQ(receipt.deletedExperimentIDs, std::vector<std::string>{expired});
  EXPECT_FALSE(receipt.complete);
  EXPECT_EQ(receipt.failedDomains, std::vector<std::string>{"evaluation"});
  for (const auto& kept : {live, fresh, upper, linked, std::string("not-an-experiment")}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
  ::close(lock);
}

}  // namespace
}  // namespace parlix
