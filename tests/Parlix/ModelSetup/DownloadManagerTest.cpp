// The model downloader against a loopback hub: resumed retries after a cut, the stall and
// first-byte watchdogs, mirrors, verification before the file takes its name, redirects.
#include "Parlix/ModelSetup/DownloadManager.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"
#include "Shared/Records/RecordFingerprint.h"
#include "tests/Parlix/ModelSetup/FakeHub.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using record_fingerprint::sha256Hex;

using test::readFile;

std::string content(std::size_t size) { return test::generatedBytes(size); }

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  test::FakeHub hub;
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> keep{main.get_executor()};
  std::shared_ptr<DownloadManager> downloads = DownloadManager::make(main.get_executor());
  fs::path folder = platform::Paths::dataHome() / "models";
  std::vector<DownloadProgress> progress;

  // The time-out overrides a test sets last for that test alone.
  ~Rig() {
    ::unsetenv("PARLIX_DOWNLOAD_STALL_TIMEOUT");
    ::unsetenv("PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT");
  }

  struct Outcome {
    std::optional<fs::path> path;
    std::exception_ptr error;
    bool done = false;
  };
  std::shared_ptr<Outcome> start(MirrorConfig config, const std::string& name,
                                 std::optional<FileExpectation> expected) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(main,
                   downloads->download(std::move(config), folder / name, std::move(expected),
                                       [this](const DownloadProgress& p) { progress.push_back(p); }),
                   [outcome](std::exception_ptr e, fs::path path) {
                     outcome->error = e;
                     if (!e) outcome->path = path;
                     outcome->done = true;
                   });
    return outcome;
  }
  std::shared_ptr<Outcome> run(MirrorConfig config, const std::string& name, std::optional<FileExpectation> expected) {
    auto outcome = start(std::move(config), name, std::move(expected));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!outcome->done && std::chrono::steady_clock::now() < deadline) main.run_for(5ms);
    EXPECT_TRUE(outcome->done);
    return outcome;
  }
};

std::optional<DownloadError::Case> errorCase(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    return e.errorCase();
  } catch (...) {
  }
  return std::nullopt;
}

TEST(DownloadManagerTest, AFileArrivesWholeVerifiedAndReportedOnTheWay) {
  Rig rig;
  const std::string file = content(300'000);
  rig.hub.serve("/m/resolve/main/model.safetensors", file);
  const auto outcome = rig.run({rig.hub.url("/m/resolve/main/model.safetensors"), {}, 20}, "model.safetensors",
                               FileExpectation{int64_t(file.size()), sha256Hex(file)});
  ASSERT_EQ(outcome->error, nullptr) << describe(outcome->error);
  EXPECT_EQ(readFile(rig.folder / "model.safetensors"), file);
  EXPECT_FALSE(fs::exists(DownloadManager::partialPath(rig.folder / "model.safetensors")));
  ASSERT_FALSE(rig.progress.empty());
  EXPECT_EQ(rig.progress.back(), (DownloadProgress{int64_t(file.size()), int64_t(file.size())}));
  EXPECT_FALSE(rig.downloads->isDownloading());
  EXPECT_EQ(rig.log->count("[DownloadManager] 下载完成: model.safetensors"), 1u);

  // Present and whole: not fetched again.
  EXPECT_EQ(rig.run({rig.hub.url("/m/resolve/main/model.safetensors"), {}, 20}, "model.safetensors",
                    FileExpectation{int64_t(file.size()), sha256Hex(file)})
                ->error,
            nullptr);
  EXPECT_EQ(rig.hub.calls("/m/resolve/main/model.safetensors"), 1);
  EXPECT_EQ(rig.log->count("文件已存在，跳过下载: model.safetensors"), 1u);
}

TEST(DownloadManagerTest, ACutTransferResumesWithARangeFromWhereItStopped) {
  Rig rig;
  const std::string file = content(500'000);
  std::string secondRange;
  rig.hub.serve("/m/resolve/main/w.bin", file, [&](int call, const FakeRequest& r) -> std::optional<FakeReply> {
    if (call == 1) return FakeReply::text(200, file, "application/octet-stream").cutAfter(200'000);
    secondRange = r.header("Range").value_or("");
    return std::nullopt;
  });
  const auto outcome = rig.run({rig.hub.url("/m/resolve/main/w.bin"), {}, 20}, "w.bin",
                               FileExpectation{int64_t(file.size()), std::nullopt});
  ASSERT_EQ(outcome->error, nullptr) << describe(outcome->error);
  EXPECT_EQ(readFile(rig.folder / "w.bin"), file);
  EXPECT_EQ(secondRange.substr(0, 6), "bytes=");
  EXPECT_GT(std::stoll(secondRange.substr(6)), 0);
  EXPECT_EQ(rig.log->count("[DownloadManager] 主源中断，续传重试 1/3: w.bin"), 1u);
  EXPECT_EQ(rig.log->count("[DownloadManager] 断点续传: w.bin"), 1u);
}

TEST(DownloadManagerTest, AStalledTransferIsStoppedAndResumed) {
  ::setenv("PARLIX_DOWNLOAD_STALL_TIMEOUT", "0.4", 1);
  Rig rig;
  const std::string file = content(200'000);
  rig.hub.serve("/m/resolve/main/w.bin", file, [&](int call, const FakeRequest&) -> std::optional<FakeReply> {
    if (call == 1) return FakeReply::text(200, file, "application/octet-stream").pauseAfter(50'000, 5s);
    return std::nullopt;
  });
  const auto outcome = rig.run({rig.hub.url("/m/resolve/main/w.bin"), {}, 20}, "w.bin",
                               FileExpectation{int64_t(file.size()), sha256Hex(file)});
  ASSERT_EQ(outcome->error, nullptr) << describe(outcome->error);
  EXPECT_EQ(readFile(rig.folder / "w.bin"), file);
  EXPECT_EQ(rig.log->count("[DownloadManager] 传输停滞超时: task=1, timeout=0s"), 1u);
  EXPECT_EQ(rig.log->count("timeout(reason=stall)"), 1u);
  EXPECT_EQ(rig.log->count("断点续传: w.bin"), 1u);
}

TEST(DownloadManagerTest, NoFirstByteSendsTheDownloadToTheMirror) {
  ::setenv("PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT", "0.4", 1);
  Rig rig;
  test::FakeHub mirror;
  const std::string file = content(10'000);
  rig.hub.serve("/m/resolve/main/c.json", file, [&](int, const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply::text(200, file).pauseAfter(0, 5s);
  });
  mirror.serve("/m/resolve/main/c.json", file);
  const auto outcome = rig.run({rig.hub.url("/m/resolve/main/c.json"), {mirror.url("/m/resolve/main/c.json")}, 20},
                               "c.json", FileExpectation{std::nullopt, sha256Hex(file)});
  ASSERT_EQ(outcome->error, nullptr) << describe(outcome->error);
  EXPECT_EQ(readFile(rig.folder / "c.json"), file);
  EXPECT_EQ(rig.hub.calls("/m/resolve/main/c.json"), 1);  // no resume without a first byte
  EXPECT_EQ(rig.log->count("[DownloadManager] 首字节超时: task=1"), 1u);
  EXPECT_EQ(rig.log->count("[DownloadManager] 主源失败: 下载超时，尝试镜像源"), 1u);
  EXPECT_EQ(rig.log->count("[DownloadManager] 尝试镜像源: "), 1u);
}

TEST(DownloadManagerTest, AFileThatIsNotWhatTheCatalogueSaysNeverTakesItsName) {
  Rig rig;
  const std::string file = content(100'000);
  rig.hub.serve("/m/resolve/main/w.bin", file);
  rig.hub.serve("/m/resolve/main/missing.bin", "", [](int, const FakeRequest&) { return FakeReply::text(404, "no"); });
  const struct {
    const char* name;
    std::string path;
    FileExpectation expected;
    DownloadError::Case error;
  } kCases[] = {
      {"wrong digest",
       "/m/resolve/main/w.bin",
       {int64_t(file.size()), std::string(64, 'a')},
       DownloadError::Case::verificationFailed},
      {"wrong size",
       "/m/resolve/main/w.bin",
       {int64_t(file.size()) + 1, std::nullopt},
       DownloadError::Case::verificationFailed},
      {"not found", "/m/resolve/main/missing.bin", {std::nullopt, std::nullopt}, DownloadError::Case::httpError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    const auto outcome = rig.run({rig.hub.url(c.path), {}, 20}, name, c.expected);
    EXPECT_EQ(errorCase(outcome->error), c.error) << describe(outcome->error);
    EXPECT_FALSE(fs::exists(rig.folder / name));
    EXPECT_FALSE(fs::exists(DownloadManager::partialPath(rig.folder / name)));
  }
  EXPECT_EQ(rig.log->count("[DownloadManager] HTTP 错误: task="), 1u);
}

TEST(DownloadManagerTest, RedirectsAreFollowedOnlyToAllowedAddressesAndOddURLsRefused) {
  Rig rig;
  const std::string file = content(1000);
  rig.hub.serve("/cdn/file", file);
  rig.hub.serve("/m/resolve/main/a", "",
                [](int, const FakeRequest&) { return FakeReply::text(302, "").header("Location", "/cdn/file"); });
  rig.hub.serve("/m/resolve/main/b", "", [](int, const FakeRequest&) {
    return FakeReply::text(302, "").header("Location", "http://example.com/file");
  });
  EXPECT_EQ(rig.run({rig.hub.url("/m/resolve/main/a"), {}, 20}, "a", std::nullopt)->error, nullptr);
  EXPECT_EQ(readFile(rig.folder / "a"), file);
  EXPECT_EQ(errorCase(rig.run({rig.hub.url("/m/resolve/main/b"), {}, 20}, "b", std::nullopt)->error),
            DownloadError::Case::networkError);
  for (const std::string url : {"ftp://127.0.0.1/x", "http://example.com/x", "not a url"}) {
    EXPECT_EQ(errorCase(rig.run({url, {}, 20}, "c", std::nullopt)->error), DownloadError::Case::invalidURL) << url;
  }
}

TEST(DownloadManagerTest, CancellingAFolderEndsItsDownloads) {
  Rig rig;
  const std::string file = content(100'000);
  rig.hub.serve("/m/resolve/main/w.bin", file, [&](int, const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply::text(200, file).pauseAfter(1000, 10s);
  });
  auto outcome = rig.start({rig.hub.url("/m/resolve/main/w.bin"), {}, 20}, "w.bin", std::nullopt);
  while (rig.progress.empty()) rig.main.run_for(5ms);
  EXPECT_TRUE(rig.downloads->isDownloading());
  rig.downloads->cancel(rig.folder);
  while (!outcome->done) rig.main.run_for(5ms);
  EXPECT_EQ(errorCase(outcome->error), DownloadError::Case::cancelled);
  EXPECT_EQ(rig.log->count("[DownloadManager] 下载取消: task=1"), 1u);
  EXPECT_FALSE(rig.downloads->isDownloading());
  EXPECT_FALSE(rig.downloads->currentProgress());
}

TEST(DownloadManagerTest, TimeOutsComeFromTheBudgetOrTheEnvironment) {
  EXPECT_EQ(DownloadManager::stallTimeout(20), 20);
  EXPECT_EQ(DownloadManager::firstByteTimeout(20), 40);
  EXPECT_EQ(DownloadManager::firstByteTimeout(60), 120);
  EXPECT_EQ(DownloadManager::firstByteTimeout(5), 30);
  for (const char* ignored : {"", "abc", " 5", "5s", "0", "-2"}) {
    ::setenv("PARLIX_DOWNLOAD_STALL_TIMEOUT", ignored, 1);
    EXPECT_EQ(DownloadManager::stallTimeout(20), 20) << ignored;
  }
  ::setenv("PARLIX_DOWNLOAD_STALL_TIMEOUT", "12.5", 1);
  EXPECT_EQ(DownloadManager::stallTimeout(20), 12.5);
  EXPECT_EQ(DownloadManager::firstByteTimeout(20), 12.5);
  ::setenv("PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT", "45", 1);
  EXPECT_EQ(DownloadManager::firstByteTimeout(20), 45);
  EXPECT_EQ(DownloadError::httpError(404).localizedMessage(InterfaceLanguage::simplifiedChinese), "HTTP 错误: 404");
  ::unsetenv("PARLIX_DOWNLOAD_STALL_TIMEOUT");
  ::unsetenv("PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT");
}

}  // namespace
}  // namespace parlix
