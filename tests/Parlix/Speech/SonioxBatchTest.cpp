// Soniox's asynchronous batch flow against a loopback fake: the four requests, clean-up
// after every outcome, and the purge of stale storage with one retry.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Speech/CloudTympan.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Parlix/Speech/Multipart.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeRequest;

// The provider: what each step answers, and what was deleted.
struct FakeSoniox {
  std::mutex mutex;
  FakeReply upload = FakeReply::json(201, {{"id", "file-1"}});
  std::vector<FakeReply> creates{FakeReply::json(201, {{"id", "tx-1"}})};
  std::vector<std::string> statuses{"queued", "completed"};
  FakeReply transcript = FakeReply::json(200, {{"id", "tx-1"}, {"text", "你好 Parlix"}});
  std::vector<std::string> deleted;
  nlohmann::json created;
  std::vector<FakeRequest> uploads;
  int creates_ = 0;
  std::size_t polls = 0;

  void install(fakes::FakeServer& server) {
    server.onHttp("POST", "/v1/files", [this](const FakeRequest& r) {
      std::lock_guard lock(mutex);
      uploads.push_back(r);
      return upload;
    });
    server.onHttp("POST", "/v1/transcriptions", [this](const FakeRequest& r) {
      std::lock_guard lock(mutex);
      created = r.bodyJson();
      const auto& reply = creates[std::min<std::size_t>(creates_++, creates.size() - 1)];
      return reply;
    });
    server.onHttp("GET", "/v1/transcriptions/tx-1", [this](const FakeRequest&) {
      std::lock_guard lock(mutex);
      const auto& status = statuses[std::min(polls++, statuses.size() - 1)];
      nlohmann::json body = {{"id", "tx-1"}, {"status", status}};
      if (status == "error") body["error_message"] = "audio could not be decoded";
      return FakeReply::json(200, body);
    });
    server.onHttp("GET", "/v1/transcriptions/tx-1/transcript", [this](const FakeRequest&) { return transcript; });
    for (auto path : {"/v1/transcriptions/tx-1", "/v1/files/file-1"}) {
      server.onHttp("DELETE", path, [this](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        deleted.push_back(r.path);
        return FakeReply::text(204, "");
      });
    }
  }
  std::vector<std::string> deletions() {
    std::lock_guard lock(mutex);
    return deleted;
  }
};

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  fakes::FakeServer server;
  FakeSoniox soniox;
  IoThreadPool pool{2};
  platform::HttpClient http{pool.executor()};
  ASRModelCatalog catalog{pool.executor(), std::filesystem::temp_directory_path() / "no-catalogue"};
  CloudTympan tympan{http, catalog};
  std::vector<uint8_t> audio = platform::WavFile::make(std::vector<uint8_t>(3200, 7), 1, 16000);

  Rig() {
    EXPECT_TRUE(platform::EndpointPolicy::setOverride(BatchProviderHosts::kSoniox, server.httpUrl("")));
    soniox.install(server);
    tympan.sonioxTranscriptionWait = 1s;
  }
  ~Rig() { platform::EndpointPolicy::setOverride(BatchProviderHosts::kSoniox, std::nullopt); }
  std::string transcribe(std::vector<std::string> languages = {"zh-CN", "en"},
                         std::optional<ASRAdvancedConfig> config = std::nullopt) {
    return test::await(pool, tympan.transcribe(audio, ASREngine::soniox, "sk", std::nullopt, std::move(languages),
                                               std::nullopt, std::move(config)));
  }
  std::string failure() {
    try {
      transcribe();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST(SonioxBatchTest, ARecordingIsUploadedTranscribedFetchedAndDeletedAfter) {
  Rig rig;
  ASRAdvancedConfig config;
  config.soniox = SonioxAdvancedOptions{};
  config.soniox->contextTerms = std::vector<std::string>{"Parlix", "Tympan"};
  EXPECT_EQ(rig.transcribe({"zh-CN", "en"}, config), "你好 Parlix");
  ASSERT_EQ(rig.soniox.uploads.size(), 1u);
  const auto parts = test::formParts(rig.soniox.uploads[0]);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].fileName, "audio.wav");
  EXPECT_EQ(parts[0].data, std::string(rig.audio.begin(), rig.audio.end()));
  EXPECT_EQ(rig.soniox.uploads[0].header("Authorization"), "Bearer sk");
  const auto& created = rig.soniox.created;
  EXPECT_EQ(created["model"], "stt-async-v5");
  EXPECT_EQ(created["file_id"], "file-1");
  EXPECT_EQ(created["language_hints"], nlohmann::json({"zh", "en"}));
  EXPECT_EQ(created["language_hints_strict"], false);
  EXPECT_EQ(created["context"]["terms"], nlohmann::json({"Parlix", "Tympan"}));
  EXPECT_EQ(rig.soniox.polls, 2u);
  EXPECT_EQ(rig.soniox.deletions(), (std::vector<std::string>{"/v1/transcriptions/tx-1", "/v1/files/file-1"}));
  EXPECT_EQ(rig.log->count("[Soniox] 批处理多语言: [\"zh-CN\", \"en\"] -> [\"zh\", \"en\"] (strict=false)"), 1u);
}

TEST(SonioxBatchTest, EveryFailureDeletesWhatTheRunMade) {
  const std::vector<std::string> both{"/v1/transcriptions/tx-1", "/v1/files/file-1"};
  const struct {
    const char* name;
    std::function<void(FakeSoniox&)> script;
    const char* error;
    std::vector<std::string> deleted;
  } kCases[] = {
      {"upload without an id",
       [](FakeSoniox& s) {
         s.upload = FakeReply::json(201, {{"id", ""}});
       },
       "请求失败(201)，响应详情已脱敏(chars=6)",
       {}},
      {"create refused",
       [](FakeSoniox& s) {
         s.creates = {FakeReply::json(400, {{"error_type", "bad"}, {"message", "model?"}})};
       },
       "请求失败(400)",
       {"/v1/files/file-1"}},
      {"transcription failed", [](FakeSoniox& s) { s.statuses = {"error"}; }, "请求失败(200)", both},
      {"never completes", [](FakeSoniox& s) { s.statuses = {"processing"}; }, "请求失败(408)", both},
      {"transcript without text",
       [](FakeSoniox& s) {
         s.transcript = FakeReply::json(200, {{"id", "tx-1"}});
       },
       "返回结果中没有文本", both},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.script(rig.soniox);
    EXPECT_EQ(rig.failure().substr(0, std::string(c.error).size()), c.error);
    EXPECT_EQ(rig.soniox.deletions(), c.deleted);
  }
}

std::string ago(std::chrono::seconds age, bool fraction = false) {
  std::string text = CodableHelpers::iso8601(std::chrono::system_clock::now() - age);
  if (fraction) text.insert(text.size() - 1, ".250");
  return text;
}

TEST(SonioxBatchTest, AFullStorageIsPurgedOfStaleObjectsAndTheRunTriedOnceMore) {
  Rig rig;
  rig.soniox.creates = {FakeReply::json(400, {{"error_type", "limit"}, {"message", "total file count exceeded"}}),
                        FakeReply::json(201, {{"id", "tx-1"}})};
  std::mutex mutex;
  std::vector<std::string> purged;
  rig.server.onHttp("GET", "/v1/transcriptions", [&](const FakeRequest& r) {
    if (!r.query("cursor")) {
      return FakeReply::json(
          200,
          {{"transcriptions",
            {{{"id", "old-done"}, {"filename", "audio.wav"}, {"created_at", ago(600s, true)}, {"status", "completed"}},
             {{"id", "old-running"}, {"filename", "audio.wav"}, {"created_at", ago(600s)}, {"status", "processing"}},
             {{"id", "new-done"}, {"filename", "audio.wav"}, {"created_at", ago(10s)}, {"status", "completed"}}}},
           {"next_page_cursor", "page-2"}});
    }
    EXPECT_EQ(r.query("limit"), "1000");
    return FakeReply::json(
        200,
        {{"transcriptions",
          {{{"id", "old-error"}, {"filename", "audio.wav"}, {"created_at", ago(400s)}, {"status", "error"}},
           {{"id", "someone-else"}, {"filename", "talk.mp3"}, {"created_at", ago(900s)}, {"status", "completed"}}}},
         {"next_page_cursor", ""}});
  });
  rig.server.onHttp("GET", "/v1/files", [&](const FakeRequest&) {
    const nlohmann::json file = {{"id", "old-file"}, {"filename", "audio.wav"}, {"created_at", ago(301s)}};
    return FakeReply::json(200, {{"files", nlohmann::json::array({file})}});
  });
  for (auto path : {"/v1/transcriptions/old-done", "/v1/transcriptions/old-error", "/v1/files/old-file"}) {
    rig.server.onHttp("DELETE", path, [&, path](const FakeRequest&) {
      std::lock_guard lock(mutex);
      purged.push_back(path);
      return FakeReply::text(std::string(path).ends_with("old-error") ? 404 : 200, "");
    });
  }
  EXPECT_EQ(rig.transcribe(), "你好 Parlix");
  std::sort(purged.begin(), purged.end());
  EXPECT_EQ(purged, (std::vector<std::string>{"/v1/files/old-file", "/v1/transcriptions/old-done",
                                              "/v1/transcriptions/old-error"}));
  EXPECT_EQ(rig.log->count("[Soniox] storage_limit_purge deleted=3"), 1u);
  EXPECT_EQ(rig.log->count("[Soniox] purge resource=transcriptions stale=2 deleted=2"), 1u);

  // Nothing to purge: the storage error stands, without a second run.
  Rig full;
  full.soniox.creates = {FakeReply::json(400, {{"error_type", "limit"}, {"message", "total file count exceeded"}}),
                         FakeReply::json(201, {{"id", "tx-1"}})};
  full.server.onHttp("GET", "/v1/transcriptions", [](const FakeRequest&) {
    return FakeReply::json(200, {{"transcriptions", nlohmann::json::array()}});
  });
  full.server.onHttp("GET", "/v1/files", [](const FakeRequest&) { return FakeReply::text(500, "down"); });
  EXPECT_EQ(test::sharedErrorOf([&] { full.transcribe(); }).substr(0, 3),
            std::to_string(static_cast<int>(SharedError::Case::asrEngineStorageLimitReached)) + ":");
  EXPECT_EQ(full.soniox.creates_, 1);
  EXPECT_EQ(full.log->count("[Soniox] purge_list_failed resource=files"), 1u);
}

TEST(SonioxBatchTest, APurgeReadsAtMostFivePagesAndDeletesWhatItCollected) {
  Rig rig;
  std::atomic<int> pages{0};
  std::atomic<int> deletes{0};
  rig.server.onHttp("GET", "/v1/files", [&](const FakeRequest&) {
    const int page = ++pages;
    if (page == 4) return FakeReply::text(500, "");
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < 9; ++i) {
      files.push_back({{"id", "f" + std::to_string(page) + "-" + std::to_string(i)},
                       {"filename", "audio.wav"},
                       {"created_at", ago(1000s)}});
    }
    return FakeReply::json(200, {{"files", files}, {"next_page_cursor", "more"}});
  });
  rig.server.onHttp("GET", "/v1/transcriptions", [](const FakeRequest&) {
    return FakeReply::json(200, {{"transcriptions", nlohmann::json::array()}});
  });
  for (int page = 1; page <= 3; ++page) {
    for (int i = 0; i < 9; ++i) {
      rig.server.onHttp("DELETE", "/v1/files/f" + std::to_string(page) + "-" + std::to_string(i),
                        [&](const FakeRequest&) {
                          ++deletes;
                          return FakeReply::text(200, "");
                        });
    }
  }
  // The fourth page fails: the 27 ids of the first three are deleted, in groups of 8.
  EXPECT_EQ(test::await(rig.pool, rig.tympan.purgeSonioxStorage("sk")), 27);
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(deletes, 27);
  EXPECT_EQ(rig.log->count("[Soniox] purge resource=files stale=27 deleted=27"), 1u);

  Rig endless;
  std::atomic<int> listed{0};
  endless.server.onHttp("GET", "/v1/files", [&](const FakeRequest&) {
    ++listed;
    return FakeReply::json(200, {{"files", nlohmann::json::array()}, {"next_page_cursor", "more"}});
  });
  endless.server.onHttp("GET", "/v1/transcriptions", [](const FakeRequest&) {
    return FakeReply::json(200, {{"transcriptions", nlohmann::json::array()}});
  });
  EXPECT_EQ(test::await(endless.pool, endless.tympan.purgeSonioxStorage("sk")), 0);
  EXPECT_EQ(listed, 5);
}

}  // namespace
}  // namespace parlix
