// The series installer on generated models (a test manifest stands in for the catalogue's
// files) served by two loopback hubs: which files an installation keeps and fetches, its
// states and progress, the disk rule, the source choice, cancellation, activation and
// deletion.
#include "Parlix/ModelSetup/ASRModelSeriesSetupManager.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/ModelSetup/MirrorDetector.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Shared/Records/RecordFingerprint.h"
#include "tests/Parlix/ModelSetup/FakeHub.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;

using test::readFile;

std::string content(std::size_t size, unsigned seed) { return test::generatedBytes(size, seed); }

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A generated Nemotron variant: one large file checked by size and digest, a small one
// whose catalogue size is approximate, and a small one with a digest.
struct GeneratedVariant {
  std::string id;
  std::map<std::string, std::string> files;
  nlohmann::json manifest() const {
    nlohmann::json entry = nlohmann::json::object();
    for (const auto& [name, bytes] : files) {
      const bool approximate = name == "config.json";
      entry[name] = {{"bytes", approximate ? 1000 : bytes.size()},
                     {"sha256", approximate ? "" : record_fingerprint::sha256Hex(bytes)}};
    }
    return entry;
  }
};

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  test::FakeHub hub;
  test::FakeHub mirror;
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> keep{main.get_executor()};
  IoThreadPool workers{1};
  std::shared_ptr<DownloadManager> downloads = DownloadManager::make(main.get_executor());
  const ASRModelSeries& series = ASRModelSeriesRegistry::nemotron();
  fs::path manifestFile = fs::path(std::getenv("HOME")) / "models.json";
  bool preferMirror = false;
  int mirrorDecisions = 0;
  int capacityReads = 0;
  int64_t freeBytes = int64_t(100) << 30;
  GeneratedVariant eightBit{"0.6b-8bit",
                            {{"config.json", "{\"model\": \"nemotron\"}"},
                             {"model.safetensors", content(1'500'000, 1)},
                             {"tokenizer.model", content(5000, 2)}}};
  GeneratedVariant bf16{"0.6b-bf16",
                        {{"config.json", "{\"model\": \"nemotron-bf16\"}"},
                         {"model.safetensors", content(1'200'000, 3)},
                         {"tokenizer.model", content(4000, 4)}}};

  Rig() {
    EXPECT_TRUE(platform::EndpointPolicy::setOverride(ModelHubHosts::kHub, hub.url("")));
    EXPECT_TRUE(platform::EndpointPolicy::setOverride(ModelHubHosts::kMirror, mirror.url("")));
    std::ofstream(manifestFile)
        << nlohmann::json{{dirName(eightBit), eightBit.manifest()}, {dirName(bf16), bf16.manifest()}}.dump();
    ::setenv(ASRModelSeries::kTestManifestVariable, manifestFile.c_str(), 1);
    for (auto* variant : {&eightBit, &bf16}) {
      for (const auto& [name, bytes] : variant->files) {
        hub.serve(path(*variant, name), bytes);
        mirror.serve(path(*variant, name), bytes);
      }
    }
  }
  ~Rig() {
    platform::EndpointPolicy::setOverride(ModelHubHosts::kHub, std::nullopt);
    platform::EndpointPolicy::setOverride(ModelHubHosts::kMirror, std::nullopt);
    ::unsetenv(ASRModelSeries::kTestManifestVariable);
    fs::remove_all(series.baseDirectory());
  }

  std::string dirName(const GeneratedVariant& v) const { return series.variant(v.id)->dirName; }
  std::string path(const GeneratedVariant& v, const std::string& name) const {
    return "/" + series.variant(v.id)->repoID + "/resolve/main/" + name;
  }
  fs::path folder(const GeneratedVariant& v) const { return *series.modelPath(v.id); }
  void place(const GeneratedVariant& v) {
    for (const auto& [name, bytes] : v.files) writeFile(folder(v) / name, bytes);
  }

  std::shared_ptr<ASRModelSeriesSetupManager> make() {
    ASRModelSeriesSetupManager::Services services;
    services.downloads = downloads;
    services.shouldUseMirror = [this]() -> awaitable<bool> {
      ++mirrorDecisions;
      co_return preferMirror;
    };
    services.interfaceLanguage = [] { return InterfaceLanguage::simplifiedChinese; };
    services.availableCapacity = [this] {
      ++capacityReads;
      return freeBytes;
    };
    services.mainExecutor = main.get_executor();
    services.workers = workers.executor();
    return ASRModelSeriesSetupManager::make(series, "TestSetup", "Nemotron ASR 模型", "一行说明", services);
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) main.run_for(5ms);
    return done();
  }
  void run(awaitable<void> work) {
    bool finished = false;
    asio::co_spawn(main, std::move(work), [&](std::exception_ptr e) {
      EXPECT_FALSE(e);
      finished = true;
    });
    EXPECT_TRUE(runUntil([&] { return finished; }));
  }
  // The installer after its first check.
  std::shared_ptr<ASRModelSeriesSetupManager> checked() {
    auto installer = make();
    EXPECT_TRUE(
        runUntil([&] { return !std::holds_alternative<ModelSetupState::Checking>(installer->state().value()); }));
    return installer;
  }
};

// Every state the installer published for `id`, in order, without repeats.
struct StateLog {
  std::vector<ModelSetupState> states;
  ChangeObservers::Token token;
  StateLog(ASRModelSeriesSetupManager& installer, std::string id) {
    token = installer.observe([this, &installer, id] {
      const auto state = installer.variantState(id);
      if (states.empty() || !(states.back() == state)) states.push_back(state);
    });
  }
  bool any(const std::function<bool(const ModelSetupState&)>& test) const {
    return std::any_of(states.begin(), states.end(), test);
  }
};

bool isDownloading(const ModelSetupState& s) { return std::holds_alternative<ModelSetupState::Downloading>(s.value()); }
bool isFailed(const ModelSetupState& s) { return std::holds_alternative<ModelSetupState::Failed>(s.value()); }
bool isNotInstalled(const ModelSetupState& s) {
  return std::holds_alternative<ModelSetupState::NotInstalled>(s.value());
}

TEST(ASRModelSeriesSetupManagerTest, TheFirstCheckFindsTheActiveVariantOnDisk) {
  Rig rig;
  // No "active_variant": the first installed variant in catalogue order.
  rig.place(rig.bf16);
  auto installer = rig.make();
  EXPECT_TRUE(std::holds_alternative<ModelSetupState::Checking>(installer->state().value()));
  ASSERT_TRUE(rig.runUntil([&] { return installer->state().isReady(); }));
  EXPECT_EQ(installer->activeVariantID(), "0.6b-bf16");
  EXPECT_TRUE(isNotInstalled(installer->variantState("0.6b-8bit")));
  EXPECT_EQ(installer->cardLocationText(), rig.folder(rig.bf16).string());
  EXPECT_EQ(installer->components(), (std::vector<ModelInstallComponent>{{"model", "Nemotron ASR 模型", true}}));

  // A variant the series does not have: the default.
  writeFile(rig.series.baseDirectory() / "active_variant", "7b-nonsense\n");
  rig.run(installer->checkInstallation());
  EXPECT_EQ(installer->activeVariantID(), "0.6b-8bit");
  EXPECT_TRUE(isNotInstalled(installer->state()));
  EXPECT_EQ(installer->cardSizeText(), "0.8 GB");

  // A model file cut short is not installed; a small file far under its catalogue size is.
  writeFile(rig.series.baseDirectory() / "active_variant", " 0.6b-bf16\n");
  writeFile(rig.folder(rig.bf16) / "config.json", "{}");
  writeFile(rig.folder(rig.bf16) / "model.safetensors", rig.bf16.files["model.safetensors"].substr(0, 1'199'999));
  rig.run(installer->checkInstallation());
  EXPECT_EQ(installer->activeVariantID(), "0.6b-bf16");
  EXPECT_TRUE(isNotInstalled(installer->state()));
  writeFile(rig.folder(rig.bf16) / "model.safetensors", rig.bf16.files["model.safetensors"]);
  rig.run(installer->checkInstallation());
  EXPECT_TRUE(installer->state().isReady());
}

TEST(ASRModelSeriesSetupManagerTest, SelectingAMissingVariantFetchesWhatIsNotWholeThenActivatesIt) {
  Rig rig;
  auto& bf16 = rig.bf16;
  // A model file of 85 % of its size, a small file of a few bytes where 1000 are listed, and
  // no tokenizer.
  writeFile(rig.folder(bf16) / "model.safetensors", bf16.files["model.safetensors"].substr(0, 1'020'000));
  writeFile(rig.folder(bf16) / "config.json", "{}");
  const std::string model = rig.path(bf16, "model.safetensors");
  rig.hub.serve(model, bf16.files["model.safetensors"], [&](int, const FakeRequest& request) {
    EXPECT_FALSE(request.header("Range")) << "a file that is not whole is fetched from its start";
    return FakeReply::text(200, bf16.files["model.safetensors"]).pauseAfter(600'000, 700ms);
  });
  auto installer = rig.checked();
  StateLog states(*installer, "0.6b-bf16");

  int activations = 0;
  std::string activeWhenCalled;
  installer->selectVariant("0.6b-bf16", [&] {
    ++activations;
    activeWhenCalled = installer->activeVariantID();
  });
  ASSERT_TRUE(rig.runUntil([&] { return activations > 0; }));

  EXPECT_EQ(activations, 1);
  EXPECT_EQ(activeWhenCalled, "0.6b-bf16");
  EXPECT_TRUE(installer->state().isReady());
  EXPECT_EQ(readFile(rig.series.baseDirectory() / "active_variant"), "0.6b-bf16");
  EXPECT_EQ(readFile(rig.folder(bf16) / "model.safetensors"), bf16.files["model.safetensors"]);
  EXPECT_EQ(readFile(rig.folder(bf16) / "config.json"), "{}");
  EXPECT_EQ(rig.hub.calls(rig.path(bf16, "config.json")), 0);
  EXPECT_EQ(rig.hub.calls(rig.path(bf16, "tokenizer.model")), 1);
  EXPECT_EQ(rig.mirror.calls(model), 0);

  // Downloading from 0, a fraction on the way, never 100 % before ready.
  ASSERT_GE(states.states.size(), 3u);
  EXPECT_EQ(states.states.front(), ModelSetupState::downloading("下载模型文件...", 0));
  EXPECT_TRUE(states.states.back().isReady());
  EXPECT_TRUE(states.any([](const ModelSetupState& s) {
    const auto* d = std::get_if<ModelSetupState::Downloading>(&s.value());
    return d && d->progress > 0.3 && d->progress < 0.99;
  }));
  for (const auto& s : states.states) {
    if (const auto* d = std::get_if<ModelSetupState::Downloading>(&s.value())) {
      EXPECT_LE(d->progress, 0.99);
    }
  }
  EXPECT_EQ(rig.log->count("[TestSetup] 开始下载模型: 0.6b-bf16"), 1u);
  EXPECT_EQ(rig.log->count("[TestSetup] 模型下载完成: 0.6b-bf16"), 1u);
  EXPECT_EQ(rig.log->count("[TestSetup] 已启用版本: 0.6b-bf16"), 1u);

  // Selecting an installed variant only activates it; an unknown id does nothing.
  rig.place(rig.eightBit);
  rig.run(installer->checkInstallation());
  installer->selectVariant("0.6b-8bit", [&] { ++activations; });
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(installer->activeVariantID(), "0.6b-8bit");
  installer->selectVariant("9b-unknown", [&] { ++activations; });
  rig.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(activations, 2);
  EXPECT_FALSE(installer->isInstalling("9b-unknown"));
  for (const auto& [name, bytes] : rig.eightBit.files) EXPECT_EQ(rig.hub.calls(rig.path(rig.eightBit, name)), 0);
}

TEST(ASRModelSeriesSetupManagerTest, AWholeVariantIsReadyWithoutADownloadAndASecondStartDoesNothing) {
  Rig rig;
  rig.place(rig.bf16);
  writeFile(rig.series.baseDirectory() / "active_variant", "0.6b-8bit");
  auto installer = rig.checked();
  StateLog states(*installer, "0.6b-bf16");
  int successes = 0;
  installer->startInstallation("0.6b-bf16", false, [&] { ++successes; });
  installer->startInstallation("0.6b-bf16", false, [&] { successes += 100; });
  ASSERT_TRUE(rig.runUntil([&] { return !installer->isInstalling("0.6b-bf16"); }));
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(installer->variantState("0.6b-bf16").isReady());
  EXPECT_FALSE(states.any(isDownloading));
  EXPECT_EQ(rig.capacityReads, 1);
  EXPECT_EQ(rig.mirrorDecisions, 1);
  for (const auto& [name, bytes] : rig.bf16.files) EXPECT_EQ(rig.hub.calls(rig.path(rig.bf16, name)), 0) << name;
  EXPECT_EQ(installer->activeVariantID(), "0.6b-8bit") << "installing alone does not activate";
}

TEST(ASRModelSeriesSetupManagerTest, ThePreferredMirrorIsTriedFirstAndTheHubIsItsFallback) {
  Rig rig;
  rig.preferMirror = true;
  const std::string model = rig.path(rig.eightBit, "model.safetensors");
  rig.mirror.serve(model, "", [](int, const FakeRequest&) { return FakeReply::text(503, "busy"); });
  auto installer = rig.checked();
  installer->startInstallation();
  ASSERT_TRUE(rig.runUntil([&] { return installer->state().isReady(); }));
  EXPECT_EQ(rig.mirror.calls(rig.path(rig.eightBit, "tokenizer.model")), 1);
  EXPECT_EQ(rig.hub.calls(rig.path(rig.eightBit, "tokenizer.model")), 0);
  EXPECT_GE(rig.mirror.calls(model), 1);
  EXPECT_EQ(rig.hub.calls(model), 1);
  EXPECT_EQ(readFile(rig.folder(rig.eightBit) / "model.safetensors"), rig.eightBit.files["model.safetensors"]);
}

TEST(ASRModelSeriesSetupManagerTest, TooLittleDiskFailsBeforeAnythingIsMadeOrFetched) {
  Rig rig;
  rig.freeBytes = 100 * 1'048'576 + 5;
  auto installer = rig.checked();
  installer->startInstallation();
  ASSERT_TRUE(rig.runUntil([&] { return isFailed(installer->state()); }));
  EXPECT_EQ(installer->state(), ModelSetupState::failed("磁盘空间不足：需要 800 MB，当前可用 100 MB"));
  EXPECT_FALSE(fs::exists(rig.folder(rig.eightBit)));
  EXPECT_EQ(rig.mirrorDecisions, 0);
  EXPECT_EQ(rig.log->count("[TestSetup] 下载失败: 0.6b-8bit — 磁盘空间不足"), 1u);

  // The rule on the catalogue's own variants: 110 % of the whole variant, 800 MiB at least.
  struct Case {
    const ASRModelSeries& series;
    std::string id;
    int64_t required;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {ASRModelSeriesRegistry::qwen3(), "0.6b-4bit", 838'860'800, "磁盘空间不足：需要 800 MB，当前可用 799 MB"},
      {ASRModelSeriesRegistry::voxtral(), "4b-fp16", 9'774'072'286, "磁盘空间不足：需要 9321 MB，当前可用 9321 MB"},
  };
  for (const auto& c : cases) {
    const auto& variant = *c.series.variant(c.id);
    rig.freeBytes = c.required;
    EXPECT_NO_THROW(installer->ensureDiskSpace(variant)) << c.id;
    rig.freeBytes = c.required - 1;
    try {
      installer->ensureDiskSpace(variant);
      ADD_FAILURE() << c.id << " passed with a byte too few";
    } catch (const ModelInstallError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
}

TEST(ASRModelSeriesSetupManagerTest, AFileThatFailsFailsTheVariantAndTheFilesThatArrivedCountNextTime) {
  Rig rig;
  auto& variant = rig.eightBit;
  const std::string tokenizer = rig.path(variant, "tokenizer.model");
  // Wrong bytes, slowly: the other files are whole long before this one fails its check.
  bool broken = true;
  auto wrong = [&](int, const FakeRequest&) -> std::optional<FakeReply> {
    if (!broken) return std::nullopt;
    return FakeReply::text(200, content(5000, 99), "application/octet-stream").pauseAfter(10, 1500ms);
  };
  rig.hub.serve(tokenizer, variant.files["tokenizer.model"], wrong);
  rig.mirror.serve(tokenizer, variant.files["tokenizer.model"], wrong);
  auto installer = rig.checked();
  installer->startInstallation();
  ASSERT_TRUE(rig.runUntil([&] { return isFailed(installer->state()); }));
  EXPECT_EQ(
      installer->state(),
      ModelSetupState::failed(
          DownloadError::verificationFailed("tokenizer.model").localizedMessage(InterfaceLanguage::simplifiedChinese)));
  EXPECT_EQ(rig.log->count("[TestSetup] 下载失败: 0.6b-8bit — "), 1u);
  EXPECT_FALSE(installer->isInstalling("0.6b-8bit"));
  EXPECT_FALSE(fs::exists(rig.folder(variant) / "tokenizer.model"));

  broken = false;
  installer->startInstallation();
  ASSERT_TRUE(rig.runUntil([&] { return installer->state().isReady(); }));
  EXPECT_EQ(rig.hub.calls(rig.path(variant, "config.json")), 1);
  EXPECT_EQ(rig.hub.calls(rig.path(variant, "model.safetensors")), 1);
  EXPECT_EQ(rig.hub.calls(tokenizer), 2);
  EXPECT_EQ(readFile(rig.folder(variant) / "tokenizer.model"), variant.files["tokenizer.model"]);
}

TEST(ASRModelSeriesSetupManagerTest, CancellingADownloadLeavesTheVariantNotInstalledWithoutAFailure) {
  Rig rig;
  const std::string model = rig.path(rig.eightBit, "model.safetensors");
  rig.hub.serve(model, rig.eightBit.files["model.safetensors"], [&](int, const FakeRequest&) {
    return FakeReply::text(200, rig.eightBit.files["model.safetensors"]).pauseAfter(100'000, 10s);
  });
  auto installer = rig.checked();
  StateLog states(*installer, "0.6b-8bit");
  installer->startInstallation();
  ASSERT_TRUE(rig.runUntil([&] { return isDownloading(installer->state()) && rig.hub.calls(model) > 0; }));
  installer->cancelInstallation();
  EXPECT_TRUE(isNotInstalled(installer->state()));
  EXPECT_FALSE(installer->isInstalling("0.6b-8bit"));
  ASSERT_TRUE(rig.runUntil([&] { return rig.log->count("[TestSetup] 下载已取消: 0.6b-8bit") == 1; }, 5s));
  EXPECT_FALSE(rig.downloads->isDownloading());
  EXPECT_FALSE(states.any(isFailed));
  EXPECT_TRUE(isNotInstalled(installer->state()));
  EXPECT_EQ(rig.log->count("下载失败"), 0u);
  EXPECT_FALSE(fs::exists(rig.folder(rig.eightBit) / "model.safetensors"));
}

TEST(ASRModelSeriesSetupManagerTest, DeletionSparesTheActiveVariantUnlessForcedAndKeepsTheChoice) {
  Rig rig;
  rig.place(rig.eightBit);
  rig.place(rig.bf16);
  auto installer = rig.checked();
  ASSERT_TRUE(installer->activateVariant("0.6b-8bit"));
  EXPECT_FALSE(installer->activateVariant("9b-unknown"));
  EXPECT_EQ(rig.log->count("[TestSetup] 激活失败: 9b-unknown — "), 1u);
  EXPECT_EQ(installer->activeVariantID(), "0.6b-8bit");

  rig.run(installer->deleteVariant("0.6b-8bit", false));
  EXPECT_TRUE(fs::exists(rig.folder(rig.eightBit)));
  EXPECT_TRUE(installer->state().isReady());

  rig.run(installer->deleteVariant("0.6b-bf16", false));
  EXPECT_FALSE(fs::exists(rig.folder(rig.bf16)));
  EXPECT_TRUE(isNotInstalled(installer->variantState("0.6b-bf16")));
  EXPECT_EQ(rig.log->count("[TestSetup] 模型已删除: 0.6b-bf16"), 1u);
  EXPECT_TRUE(installer->deletingVariantIDs().empty());

  rig.run(installer->uninstall());
  EXPECT_FALSE(fs::exists(rig.folder(rig.eightBit)));
  EXPECT_TRUE(isNotInstalled(installer->state()));
  EXPECT_EQ(installer->activeVariantID(), "0.6b-8bit");
  EXPECT_EQ(readFile(rig.series.baseDirectory() / "active_variant"), "0.6b-8bit");
}

}  // namespace
}  // namespace parlix
