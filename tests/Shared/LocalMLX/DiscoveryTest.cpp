// Discovery over a hub cache and LM Studio tree made by the test, the links of accepted
// models, and the search for large weight files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"
#include "tests/Shared/LocalMLX/ModelFixtures.h"

namespace parlix {
namespace {

using D = LocalMLXModelDiscovery;
using S = LocalMLXDiscoveredModelSource;
using namespace test;

// A hub-cache repository whose snapshot files are links into the blob store, as the hub
// client writes them.
fs::path writeHubRepository(const fs::path& hub, const std::string& cacheName, const std::string& revision,
                            const std::string& modelType = "qwen3") {
  const fs::path repo = hub / cacheName;
  const fs::path blobs = repo / "blobs";
  writeModelFolder(blobs / "staging", modelType);
  const fs::path snapshot = repo / "snapshots" / revision;
  fs::create_directories(snapshot);
  for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"}) {
    fs::rename(blobs / "staging" / name, blobs / (std::string("blob-") + name));
    fs::create_symlink(fs::path("../../blobs") / (std::string("blob-") + name), snapshot / name);
  }
  fs::remove(blobs / "staging");
  writeText(repo / "refs/main", revision + "\n");
  return snapshot;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of its own per test, so tests share nothing even in one process.
    const fs::path ownHome = home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(ownHome);
    homeEnv.emplace("HOME", ownHome.c_str());
    roots = LocalMLXModelDiscoveryRoots::standard();
    localModels = home() / "LocalModels";
  }
  std::vector<std::string> ids(const std::vector<LocalMLXDiscoveredModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.manifest.displayName + "|" + std::string(kLocalMLXDiscoveredModelSourceTable.raw(m.source)));
    return out;
  }
  std::optional<ScopedEnv> homeEnv;
  LocalMLXModelDiscoveryRoots roots;
  fs::path localModels;
  const std::set<std::string> types{"qwen3"};
};

TEST_F(DiscoveryTest, FindsTheLoadableModelsOfTheHubCacheAndLMStudio) {
  const fs::path& hub = roots.huggingFaceHub;
  const fs::path official = writeHubRepository(hub, "models--mlx-community--Qwen3-0.6B-4bit", "r1");
  const fs::path hubDup = writeHubRepository(hub, "models--org--dup", "r1");
  writeHubRepository(hub, "models--org--gemma", "r1", "gemma4");  // a type the runtime does not run
  writeHubRepository(hub, "models--nosplit", "r1");                // no identifier
  // refs/main names a revision that is not there: the newest snapshot is taken.
  const fs::path fallback = writeHubRepository(hub, "models--org--model-10", "old");
  writeText(hub / "models--org--model-10/refs/main", "missing");

  const fs::path studio = roots.lmStudioModels[0];
  writeModelFolder(studio / "org/dup");                             // same name as the hub repository
  writeModelFolder(studio / "org/model-9");
  writeModelFolder(studio / "org/downloading");
  writeText(studio / "org/downloading/.cache/huggingface/download/model.safetensors.incomplete", "");
  writeModelFolder(studio / "org/no-tokenizer");
  fs::remove(studio / "org/no-tokenizer/tokenizer.json");
  writeModelFolder(studio / "org/cut-short");
  fs::resize_file(studio / "org/cut-short/model.safetensors", fs::file_size(studio / "org/cut-short/model.safetensors") - 1);

  const auto found = D::discoverL1(types, roots);
  EXPECT_EQ(ids(found), (std::vector<std::string>{"Qwen3 0.6B|huggingFace", "org/dup|huggingFace",
                                                  "org/dup|lmStudio", "org/model-9|lmStudio",
                                                  "org/model-10|huggingFace"}));
  ASSERT_EQ(found.size(), 5u);
  EXPECT_TRUE(found[0].isOfficial);
  EXPECT_EQ(found[0].manifest, LocalMLXTextModelRegistry::qwen3_0_6B_4bit());
  EXPECT_EQ(found[0].sourceDirectory, official);
  EXPECT_EQ(found[4].sourceDirectory, fallback);
  // Two folders of one name are two models with two link names.
  EXPECT_FALSE(found[1].isOfficial);
  EXPECT_EQ(found[1].sourceDirectory, hubDup);
  EXPECT_NE(found[1].manifest.modelID, found[2].manifest.modelID);
  EXPECT_NE(found[1].manifest.dirName, found[2].manifest.dirName);
  EXPECT_TRUE(found[1].manifest.modelID.starts_with("org/dup@"));
  EXPECT_TRUE(found[1].manifest.dirName.starts_with("external-"));
  EXPECT_EQ(found[1].manifest.dirName.size(), 9u + 16u);
  // Hub snapshot files are measured at their blobs.
  EXPECT_GT(found[1].manifest.files.at("model.safetensors"), 64);
  // The same folders give the same ids on every run.
  EXPECT_EQ(D::discoverL1(types, roots), found);
  EXPECT_TRUE(D::discoverL1({}, roots).empty());

  // Accepting them links every one; reading the links back gives the same models.
  for (const auto& m : found) EXPECT_TRUE(D::attach(m, localModels)) << m.manifest.modelID;
  EXPECT_FALSE(D::attach(found[1], localModels));
  auto linked = D::linkedModels(localModels);
  std::sort(linked.begin(), linked.end(), [](auto& a, auto& b) { return a.manifest.modelID < b.manifest.modelID; });
  auto expected = found;
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.manifest.modelID < b.manifest.modelID; });
  EXPECT_EQ(linked, expected);
}

TEST_F(DiscoveryTest, AnIndexNeedsEveryShardWholeAndItsTotal) {
  const fs::path folder = home() / "m";
  writeModelFolder(folder);
  fs::remove(folder / "model.safetensors");
  const int64_t a = writeSafetensors(folder / "a.safetensors", 100);
  const int64_t b = writeSafetensors(folder / "b.safetensors", 100);
  auto index = [&](int64_t total) {
    writeText(folder / "model.safetensors.index.json",
              R"({"metadata":{"total_size":)" + std::to_string(total) +
                  R"(},"weight_map":{"x":"a.safetensors","y":"b.safetensors","z":"a.safetensors"}})");
  };
  index(a + b);
  EXPECT_TRUE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
  index(a + b + 1);
  EXPECT_FALSE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
  writeText(folder / "model.safetensors.index.json", R"({"weight_map":{"x":"a.safetensors","y":"b.safetensors"}})");
  EXPECT_TRUE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
  writeSafetensors(folder / "b.safetensors", 100, b - 10);
  EXPECT_FALSE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
  writeText(folder / "model.safetensors.index.json", R"({"weight_map":{"x":"a.safetensors","y":"../a.safetensors"}})");
  EXPECT_FALSE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
  writeText(folder / "model.safetensors.index.json", "{not json");
  EXPECT_FALSE(D::hasCompleteWeights(folder, D::fileSizes(folder)));
}

TEST_F(DiscoveryTest, HostileFilesAreRefusedWithoutReadingThemWhole) {
  const fs::path folder = home() / "hostile";
  writeModelFolder(folder);
  // A header that claims to be longer than the file, and one of 2^63 bytes.
  for (uint64_t claimed : {uint64_t{1} << 20, uint64_t{1} << 63}) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    writeText(folder / "model.safetensors", bytes + "{}");
    EXPECT_FALSE(D::compatibleModel(folder, "h", S::spotlight, types)) << claimed;
  }
  writeSafetensors(folder / "model.safetensors", 10);
  writeText(folder / "model.safetensors", R"(                {"w":{"dtype":"F32","shape":[1],"data_offsets":[8,4]}})");
  EXPECT_FALSE(D::compatibleModel(folder, "h", S::spotlight, types));
  writeSafetensors(folder / "model.safetensors", 10);
  writeSized(folder / "config.json", LocalMLXModelDiscovery::kMaxConfigBytes + 1);
  EXPECT_FALSE(D::compatibleModel(folder, "h", S::spotlight, types));
  writeText(folder / "config.json", R"({"model_type":7})");
  EXPECT_FALSE(D::compatibleModel(folder, "h", S::spotlight, types));
  writeText(folder / "config.json", R"({"model_type":"qwen3"})");
  EXPECT_TRUE(D::compatibleModel(folder, "h", S::spotlight, types));
}

TEST_F(DiscoveryTest, LinksAreCleanedUpAndOnlyRightlyNamedOnesAreRead) {
  const fs::path a = home() / "disk/.lmstudio/models/pub/name";
  const fs::path b = home() / "disk/lm-studio/models/pub";  // no model component after the publisher
  writeModelFolder(a);
  writeModelFolder(b);
  const auto ma = D::compatibleModel(a, "pub/name", S::lmStudio, types);
  const auto mb = D::compatibleModel(b, "pub", S::spotlight, types);
  ASSERT_TRUE(ma && mb);
  ASSERT_TRUE(D::attach(*ma, localModels));
  ASSERT_TRUE(D::attach(*mb, localModels));
  fs::create_directory_symlink(a, localModels / "wrong-name");                      // never listed
  fs::create_directory_symlink("../LocalModels", localModels / "inside");          // points into the folder
  fs::create_directory_symlink(home() / "gone", localModels / "dangling");
  writeText(localModels / "plain-file", "x");
  fs::create_directory_symlink(home() / "gone2", localModels / ".hidden");

  auto linked = D::linkedModels(localModels);
  ASSERT_EQ(linked.size(), 2u);
  for (const auto& m : linked) {
    if (m.source == S::lmStudio) {
      EXPECT_EQ(m.manifest.displayName, "pub/name");
      EXPECT_EQ(m.sourceDirectory, a);
    } else {
      EXPECT_EQ(m.source, S::spotlight);
      EXPECT_EQ(m.manifest.displayName, "pub");
    }
  }
  EXPECT_TRUE(D::entryExists(localModels / "dangling"));
  EXPECT_FALSE(D::isSymbolicLink(localModels / "plain-file"));
  EXPECT_EQ(D::cleanupBrokenSymlinks(localModels), std::vector<fs::path>{localModels / "dangling"});
  EXPECT_TRUE(D::entryExists(localModels / ".hidden"));
  EXPECT_TRUE(fs::exists(localModels / "plain-file"));

  // A dangling link keeps its name taken until the clean-up.
  fs::remove_all(a);
  EXPECT_FALSE(D::attach(*ma, localModels));
  EXPECT_EQ(D::linkedModels(localModels).size(), 1u);
  D::cleanupBrokenSymlinks(localModels);
  writeModelFolder(a);
  EXPECT_TRUE(D::attach(*ma, localModels));
  // A relative destination resolves against the folder of the link.
  fs::remove(localModels / ma->manifest.dirName);
  fs::create_directory_symlink(fs::relative(a, localModels), localModels / ma->manifest.dirName);
  EXPECT_EQ(D::linkedModels(localModels).size(), 2u);
}

TEST_F(DiscoveryTest, SearchFindsLargeWeightFilesOutsideTheExcludedFolders) {
  const fs::path h = home();
  writeModelFolder(h / "work/big");
  writeSized(h / "work/big/MODEL.SAFETENSORS", 200 << 20);
  writeSized(h / "work/exact/model.safetensors", D::spotlightMinimumSafetensorBytes);
  writeSized(h / "Downloads/x/model.safetensors", 200 << 20);
  writeSized(h / ".hidden/model.safetensors", 200 << 20);
  fs::create_directories(h / "link-target");
  fs::create_directory_symlink(h / "work", h / "link-to-work");  // not followed: no duplicates
  const auto found = D::walkForLargeSafetensors(h, std::chrono::seconds(10));
  EXPECT_EQ(found, std::vector<fs::path>{h / "work/big/MODEL.SAFETENSORS"});

  // Folders of several small weight files, with the exclusions of the search pass.
  for (const char* folder : {"work/a", "Downloads2/b", "Downloads/c", ".cache/huggingface/hub/d"}) {
    writeModelFolder(h / folder);
    writeSafetensors(h / folder / "second.safetensors", 10);
  }
  std::vector<fs::path> files = {h / "work/a/model.safetensors", h / "work/a/second.safetensors",
                                 h / "Downloads2/b/model.safetensors", h / "Downloads/c/model.safetensors",
                                 h / ".cache/huggingface/hub/d/model.safetensors"};
  const auto models = D::discoverSpotlight(files, types, roots, localModels, h);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].manifest.displayName, "a");
  EXPECT_EQ(models[1].manifest.displayName, "b");
}

TEST_F(DiscoveryTest, LocateIndexIsReadWithinItsTimeLimit) {
  const fs::path h = home();
  writeSized(h / "idx/model.safetensors", 2000);
  writeSized(h / "idx/small.safetensors", 10);
  const fs::path fake = h / "fake-locate";
  writeText(fake, "#!/bin/sh\nprintf '" + (h / "idx/model.safetensors").string() + "\\0relative.safetensors\\0" +
                      (h / "idx/small.safetensors").string() + "\\0/nowhere/x.safetensors\\0'\n");
  fs::permissions(fake, fs::perms::owner_all);
  EXPECT_EQ(D::locateLargeSafetensors(fake, std::chrono::seconds(10), 1000),
            std::vector<fs::path>{h / "idx/model.safetensors"});
  // A program that never finishes is stopped at the deadline.
  writeText(fake, "#!/bin/sh\nexec sleep 60\n");
  const auto stopped = D::locateLargeSafetensors(fake, std::chrono::milliseconds(200), 1000);
  EXPECT_TRUE(!stopped || stopped->empty());
  EXPECT_EQ(D::locateLargeSafetensors(h / "no-such-program", std::chrono::seconds(1), 1000), std::nullopt);
}

TEST_F(DiscoveryTest, ExternalManifestFiguresAndNames) {
  const int64_t gib = int64_t{1} << 30;
  const struct {
    int64_t weights;
    double minGB;
  } kCases[] = {{4 * gib, 16}, {gib / 2, 8}, {10 * gib, 48}, {200 * gib, 604}};
  for (const auto& c : kCases) {
    const auto m = D::externalManifest("a/b", {{"model.safetensors", c.weights}, {"config.json", 10}});
    EXPECT_EQ(m.minMemoryGB, c.minGB) << c.weights;
    EXPECT_EQ(m.files.size(), 2u);
  }
  const auto m = D::externalManifest("a/b", {{"model.safetensors", 4 * gib}});
  EXPECT_EQ(m.estimatedTextMemoryMB, 6144);
  EXPECT_EQ(m.sizeText, "4.29 GB");
  EXPECT_EQ(m.dirName, D::externalDirName("a/b"));
  EXPECT_EQ(m.displayName, "a/b");
  EXPECT_FALSE(m.supportsThinking || m.supportsAudioInput || m.companion || m.typicalTextMemoryMB);
  EXPECT_EQ(D::byteCountText(0), "Zero KB");
  EXPECT_EQ(D::byteCountText(999), "999 bytes");
  EXPECT_EQ(D::byteCountText(12345), "12 KB");
  EXPECT_EQ(D::byteCountText(536870912), "536.9 MB");
  EXPECT_EQ(D::byteCountText(2000000000), "2 GB");
  EXPECT_EQ(D::byteCountText(999999), "1 MB");

  const struct {
    const char* name;
    std::optional<std::string> id;
  } kNames[] = {{"models--foo", std::nullopt},   {"models----bar", std::nullopt}, {"models--org--", std::nullopt},
                {"models--a--b--c", "a/b--c"}, {"datasets--a--b", std::nullopt}};
  for (const auto& c : kNames) EXPECT_EQ(D::huggingFaceModelID(c.name), c.id) << c.name;
}

}  // namespace
}  // namespace parlix
